// File URLs: the "file" URL of a file location and the location of a file URL.
//
// MakeFileURL writes "file://" with an empty authority, then each piece of
// the location's path between "/" characters as a path component encoded
// with PChar, so an absolute location gives four slashes (/a b/c gives
// file:////a%20b/c). ResolveFileURL reads it back: each path component's name
// (parameters dropped) percent-decoded and joined with "/". A component that
// decodes to a text holding "/" or NUL, or that becomes "." or ".." only
// through decoding, is refused with InvalidFileURLComponent, so an encoded
// name can never add a folder level, climb out of one or cut the path.
// Nothing here touches the file system.
#pragma once

#include "FileLocation.h"
#include "URL.h"
#include "URLInfo.h"

// A file URL's path component that does not decode to a single file name.
DECLARE_MESSAGE_EXCEPTION(InvalidFileURLComponent, InvalidURLInfoUse);

// The scheme is "file" in any letter case and there is an authority (its
// text is not looked at). False for a URL without text.
bool IsLocalFile(const URLInfo& info);
bool IsLocalFile(const URL& url);

URL MakeFileURL(const FileLocation& location);

// For a URL with a path (NoPathError otherwise); the caller has checked
// IsLocalFile. Trailing "/" characters of the result are removed.
FileLocation ResolveFileURL(const URLInfo& info);
FileLocation ResolveFileURL(const URL& url);
