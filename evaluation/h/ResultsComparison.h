// Whether collected results differ from the results file kept on disk.
//
// Collected results that are not empty differ when the file is missing, has
// another length or other bytes. Empty results differ when the file exists
// and is not empty. The memory file is read from its start; its content is
// not changed. File errors of the read pass on.
#pragma once

#include "FileLocation.h"
#include "MemoryFile.h"

bool ResultsDiffer(MemoryFile& collected, const FileLocation& kept);
// The file at the location exists and is a regular file.
bool ResultsFileExists(const FileLocation& location);
