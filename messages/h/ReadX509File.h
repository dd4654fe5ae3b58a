// Readers that turn a PEM certificate file or a base64 text of DER into one
// certificate.
#pragma once

#include <cstdint>
#include <string>

#include "AutoX509.h"
#include "Exceptions.h"
#include "FileLocation.h"

DECLARE_MESSAGE_EXCEPTION(ReadX509FileFailed, ExceptionPL);

// The first PEM certificate of the file; an empty owner when the file holds
// none. Throws ReadX509FileFailed ("ReadX509 failed: Unable to open
// certificate file.") when the file cannot be opened.
AutoX509 ReadX509File(const FileLocation& location);
// Decodes the base64 text (bytes outside the alphabet are skipped) and makes
// a certificate of the bytes; CreateX509Failed when they are none.
AutoX509 ReadBase64EncodedX509String(const std::string& text);
// The whole content of a file, read in one piece; FileSizeOverflow when it
// is maxLength bytes or longer. The file errors of the foundation pass
// through (a missing file: FileNotFoundError).
std::string ReadFileBytes(const FileLocation& location, std::uint64_t maxLength = 0xFFFFFFFFu);
// The bytes of a base64 text, decoded as ReadBase64EncodedX509String does.
std::string DecodeBase64Text(const std::string& text);
