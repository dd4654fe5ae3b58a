// Module files: how an inspector library reaches the agent. The file is in
// the compressed file format; its content is a MIME message whose first
// application/x-remedon-module leaf with "content-transfer-encoding" exactly
// "base64" holds the library, base64-encoded, again in the compressed format
// with its stored checksum. The library's name is the last "module-name"
// field of the message.
//
// NewModule decodes the module part into an intermediate file and unpacks
// that into the stage folder under the module's name, checking the stored
// checksum. The name must be one plain name ("", ".", "..", a name holding
// "/" or NUL, and one beginning with "__del" in any case are refused before
// anything is written in the folder), so a module cannot write outside the
// stage folder or pose as a staged deletion. Any failure removes the
// intermediate file and a target already begun, and gives false.
#pragma once

#include <cstdint>

#include "Base64Decoder.h"
#include "Buffer.h"
#include "BufferFiller.h"
#include "CompressedFileReader.h"
#include "DigestReceiver.h"
#include "FileDataReceiver.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "FileWriter.h"
#include "Stringy.h"

// True when the module was unpacked into folder; stagedName is then its
// file name there.
bool NewModule(const FileLocation& file, const FileLocation& folder, const FileLocation& intermediate,
               Stringy& stagedName);

// Whether a module name may name a file of the stage folder.
bool IsStageableModuleName(const Stringy& name);

// Writes the decoded bytes of the module part's body lines; a line of any
// length decodes whole.
class ModuleFileLineReceiver : public LineReceiver {
public:
  ModuleFileLineReceiver(FileDataReceiver& receiver, Base64Decoder& decoder) : m_lines(receiver, decoder) {}
  void Receive(ConstData text) override {
    if (m_decoding) m_lines.Receive(text);
  }

  bool m_decoding = false;

private:
  FileLineReceiver m_lines;
};

class ModuleReceiver : public DigestReceiver {
public:
  explicit ModuleReceiver(const FileWritingPath& intermediate);

  // Walks the whole decompressed stream of the loop.
  void ReceiveAll(CompressedFileReadingLoop& loop);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;
  void Reset() override;

  // The last "module-name" value met.
  Stringy ModuleName() const { return Stringy(m_moduleName.Written()); }
  bool Found() const { return m_found; }

private:
  bool m_found = false;
  FileWriter m_writer;
  FileDataReceiver m_data;
  Base64Decoder m_decoder;
  ModuleFileLineReceiver m_lines;
  BufferOfSize<256> m_moduleName;
  BufferOfSize<256> m_encoding;
  BufferFiller m_filler;
};
