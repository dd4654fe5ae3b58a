#include "ReadCompressedFile.h"

#include <memory>

#include "CompressedFileReader.h"
#include "FileHandle.h"
#include "LineMaker.h"
#include "MessageMaker.h"

void ReadCompressedFile(const FileLocation& location, DataReceiver& receiver) {
  FileReadingPath path(location);
  receiver.Start();
  u8 buffer[2048];
  auto loop = std::make_unique<CompressedFileReadingLoop>(Data(buffer, sizeof buffer));
  for (loop->Start(path); loop->Unfinished(); ++*loop) {
    if (!loop->m_chunk.Empty()) receiver.Receive(loop->m_chunk);
  }
  receiver.ReceiveEnd();
}

void ReadCompressedFile(const FileLocation& location, LineReceiver& receiver) {
  LineMaker lines(receiver);
  ReadCompressedFile(location, static_cast<DataReceiver&>(lines));
}

void ReadCompressedFile(const FileLocation& location, MessageReceiver& receiver) {
  MessageMaker message(receiver);
  ReadCompressedFile(location, static_cast<LineReceiver&>(message));
}
