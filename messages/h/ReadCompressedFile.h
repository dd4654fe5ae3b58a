// ReadCompressedFile: streams the content of a compressed file into a byte,
// line or message receiver.
//
// Opens the file, starts the receiver, then reads the content in chunks of
// at most 2048 bytes (one Receive each, empty chunks skipped) and ends the
// receiver. The line form goes through a LineMaker, the message form through
// a LineMaker and a MessageMaker. The stored CRC is not compared here. Every
// error of the file and of the reader passes through; the receiver is
// started before the header is read, so a bad header leaves it started and
// not ended. The file is closed on every path out; the 34 KiB reading loop
// lives on the heap.
#pragma once

#include "DataReceiver.h"
#include "FileLocation.h"
#include "MessageReceiver.h"

void ReadCompressedFile(const FileLocation& location, DataReceiver& receiver);
void ReadCompressedFile(const FileLocation& location, LineReceiver& receiver);
void ReadCompressedFile(const FileLocation& location, MessageReceiver& receiver);
