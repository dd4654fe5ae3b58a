#include "CharacterReceiverPL.h"

#include <cstring>
#include <string>

FileCharacterReceiverPL::FileCharacterReceiverPL(const char* path) : m_file(std::fopen(path, "wbe")) {
  if (!m_file) throw ExceptionPL(std::string("Failed to open file '") + path + "' for write.");
  // Unbuffered: a failure shows at the write that meets it, not at the close
  // in the destructor, where nobody could hear of it.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
}

FileCharacterReceiverPL::~FileCharacterReceiverPL() { std::fclose(m_file); }

void FileCharacterReceiverPL::Put(const char* bytes, std::size_t length) {
  if (length != 0 && std::fwrite(bytes, 1, length, m_file) != length) {
    throw FileCharacterReceiverPLWriteError("FileCharacterReceiverPL failed while writing to a file.");
  }
}

void FileCharacterReceiverPL::Write(const char* text) { Put(text, std::strlen(text)); }

void FileCharacterReceiverPL::Write(const char* text, unsigned length) { Put(text, strnlen(text, length)); }

void FileCharacterReceiverPL::Write(char c) { Put(&c, 1); }

void FileCharacterReceiverPL::WriteNewLine() { Put("\n", 1); }
