#include "ReadFile.h"

#include "FileHandle.h"
#include "FileReader.h"
#include "LineMaker.h"

namespace {

constexpr std::size_t kChunk = 2048;

}  // namespace

void ReadFile(const FileLocation& location, DataReceiver& receiver, std::uint64_t first) {
  FileReadingPath path(location);
  u8 buffer[kChunk];
  // The receiver is started only once the file is open; the loop reads its
  // first chunk at construction, so it is built after Start.
  FileReadingLoop loop(Data(buffer, sizeof buffer));
  receiver.Start();
  for (loop.Start(path, first); loop.Unfinished(); ++loop) receiver.Receive(loop.Chunk());
  receiver.ReceiveEnd();
}

void ReadFile(const FileLocation& location, DataReceiver& receiver, std::uint64_t first, std::uint64_t last) {
  FileReadingPath path(location);
  u8 buffer[kChunk];
  FileReadingLoop loop(Data(buffer, sizeof buffer));
  receiver.Start();
  for (loop.Start(path, first, last); loop.Unfinished(); ++loop) receiver.Receive(loop.Chunk());
  receiver.ReceiveEnd();
}

void ReadFile(const FileLocation& location, LineReceiver& receiver, std::uint64_t first) {
  LineMaker lines(receiver);
  ReadFile(location, static_cast<DataReceiver&>(lines), first);
}

void ReadFile(const FileLocation& location, LineReceiver& receiver, std::uint64_t first, std::uint64_t last) {
  LineMaker lines(receiver);
  ReadFile(location, static_cast<DataReceiver&>(lines), first, last);
}
