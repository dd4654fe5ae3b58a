// The temporary question and answer files of the X11 front end, and its
// file reading and writing.
#pragma once

#include <string>

// Creates a new, empty file exclusively (never through an existing name or
// link), mode 0600, named "querio" + six random characters in TMPDIR when
// that is set and not empty, else in the system's temporary folder. False
// when none can be made.
bool MakeTemporaryFile(std::string& path);

// Replaces the file's contents with text (up to its NUL); the file must
// exist and is not followed through a final link. False when the text is
// null or anything fails (open, a short or failed write, close): the caller
// must not trust the file then.
bool SaveText(const char* path, const char* text);

// The whole file with every carriage return removed; false when its size
// cannot be read, it cannot be opened or fewer bytes than its size arrive.
bool LoadText(const char* path, std::string& text);
