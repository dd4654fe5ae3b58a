// CharacterReceiverPL: a sink of characters for the XML writer, and
// FileCharacterReceiverPL, the sink that writes them to a file.
//
// The file sink creates or truncates its file (close-on-exec) and closes it
// when destroyed. It writes unbuffered, so that every failure of the file
// (a full disk, say) is thrown by the write that met it, as
// FileCharacterReceiverPLWriteError; the file then keeps what was written
// before. A line break is a single line feed. Not locked: one thread at a
// time.
#pragma once

#include <cstdio>

#include "Exceptions.h"

DECLARE_MESSAGE_EXCEPTION(FileCharacterReceiverPLWriteError, ExceptionPL);

class CharacterReceiverPL {
public:
  virtual ~CharacterReceiverPL() = default;
  // A NUL-terminated text.
  virtual void Write(const char* text) = 0;
  // At most length bytes of the text, fewer when a NUL comes first.
  virtual void Write(const char* text, unsigned length) = 0;
  virtual void Write(char c) = 0;
  virtual void WriteNewLine() = 0;
  void Write(const unsigned char* text) { Write(reinterpret_cast<const char*>(text)); }
  void Write(unsigned char c) { Write(static_cast<char>(c)); }
};

class FileCharacterReceiverPL : public CharacterReceiverPL {
public:
  // Throws ExceptionPL "Failed to open file '<path>' for write." when the file
  // cannot be created.
  explicit FileCharacterReceiverPL(const char* path);
  FileCharacterReceiverPL(const FileCharacterReceiverPL&) = delete;
  FileCharacterReceiverPL& operator=(const FileCharacterReceiverPL&) = delete;
  ~FileCharacterReceiverPL() override;

  using CharacterReceiverPL::Write;
  void Write(const char* text) override;
  void Write(const char* text, unsigned length) override;
  void Write(char c) override;
  void WriteNewLine() override;

private:
  void Put(const char* bytes, std::size_t length);

  std::FILE* m_file;
};
