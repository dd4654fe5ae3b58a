// Stored string records: one Stringy in the fixed form of the record files.
//
// A record is "[", the 32-bit big-endian count n of the text bytes plus the
// NUL, "]", then the n - 1 text bytes and one NUL: 6 + n bytes. n is at most
// 1023, so a stored text holds at most 1022 bytes. The reader's work area is
// a fixed 1024 bytes: no length field, however hostile, makes it allocate
// more than the text it finally assigns.
//
// WriteStringy refuses a longer text with FormatError before it writes
// anything. ReadStringy throws FormatError for a bad "[" or "]" or an n of
// 1024 or more, EndOfFileError when the file ends inside the record, and the
// reader's file errors otherwise; the string is changed only on success.
// Both advance the reader's or writer's position past what they read or wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileReader.h"
#include "FileWriter.h"
#include "Stringy.h"

// The largest count field a record may hold (1022 text bytes and the NUL).
constexpr std::uint32_t cStringRecordMaximumCount = 1023;

void WriteStringy(const Stringy& text, FileWriter& writer);
// The record of length bytes of text and the NUL that follows them.
void WriteStringRecord(const char* text, std::size_t length, FileWriter& writer);
void ReadStringy(Stringy& text, FileReader& reader);
