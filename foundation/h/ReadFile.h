// ReadFile: streams a file, or the byte range [first, last) of it, into a
// byte receiver or a line receiver.
//
// The receiver gets Start, one Receive per read of at most 2048 bytes, in
// file order, and ReceiveEnd. An empty range gives Start and ReceiveEnd
// only. The line forms go through a LineMaker whose positions count from 0
// at byte first. The message forms (through a MessageMaker) are declared
// with the message classes.
//
// Every failure propagates: the open and read errors of the file classes
// (FileNotFoundError, FilePermissionError, FileIOError and their kin), a
// range that runs past the end of the file as FileReadingLoopEndOfFileError,
// and whatever the receiver throws. Bytes already delivered stay delivered,
// ReceiveEnd is not called after a failure, and the file is closed on every
// path out. The file is never held in memory: the only buffer is 2048 bytes
// on the stack.
#pragma once

#include <cstdint>

#include "DataReceiver.h"
#include "FileLocation.h"

// From first to the end of the file.
void ReadFile(const FileLocation& location, DataReceiver& receiver, std::uint64_t first);
void ReadFile(const FileLocation& location, DataReceiver& receiver, std::uint64_t first, std::uint64_t last);
void ReadFile(const FileLocation& location, LineReceiver& receiver, std::uint64_t first);
void ReadFile(const FileLocation& location, LineReceiver& receiver, std::uint64_t first, std::uint64_t last);
