/*
 * Unpacks a delivered module into a staging folder in two passes. NewModule first reads the
 * compressed file as a message through ModuleReceiver, which keeps the module-name field and sends
 * the base64 body of the first matching leaf to the intermediate file. The second pass
 * decompresses that intermediate file into the target folder under the name from the message and
 * compares the checksum. The receiver learns the content type and encoding from the header fields
 * before StartBody runs, and StartBody chooses on them where the body lines go.
 */
#include "ModuleFile.h"

#include <strings.h>

#include <cstring>

#include "ArgParser.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "MIMEType.h"
#include "ReservedNames.h"

namespace {

constexpr std::size_t cChunk = 16384;

bool Is(ConstData name, const char* text) { return name == ConstData(text); }

// Creates the agent's own file at location afresh: whatever holds the name
// goes first (a link too, never its target), then an exclusive create.
void CreateAfresh(FileWritingPath& path, const FileLocation& location) {
  FileUtilities::RemoveEntry(location);
  path.OpenNew(location, AdviceFileTypes::Miscellany());
}

}  // namespace

bool IsStageableModuleName(const Stringy& name) {
  // A length that differs from strlen means a zero byte inside the name, so the later checks would
  // see only its front part. The reserved prefix is refused because "module commit" would take
  // such a file for a deletion marker.
  return std::strlen(name.Text()) == name.GetLength() && IsPlainName(name.Text()) &&
         strncasecmp(name.Text(), cRESERVED_DELETE_PREFIX, std::strlen(cRESERVED_DELETE_PREFIX)) != 0;
}

ModuleReceiver::ModuleReceiver(const FileWritingPath& intermediate)
    : m_writer(intermediate, 0), m_data(m_writer), m_lines(m_data, m_decoder) {
  Reset();
}

void ModuleReceiver::Reset() {
  m_found = false;
  m_lines.m_decoding = false;
  DigestReceiver::Reset();
}

void ModuleReceiver::ReceiveAll(CompressedFileReadingLoop& loop) {
  MessageMaker message(*this);
  LineMaker lines(message);
  lines.Start();
  for (; loop.Unfinished(); ++loop) lines.Receive(loop.m_chunk);
  lines.ReceiveEnd();
}

void ModuleReceiver::Start(std::uint32_t position) { DigestReceiver::Start(position); }

DataReceiver& ModuleReceiver::StartField(std::uint32_t, ConstData name) {
  if (Is(name, "content-type")) return ContentTypeParser();
  Buffer* buffer = Is(name, "module-name") ? &m_moduleName : Is(name, "content-transfer-encoding") ? &m_encoding : nullptr;
  if (!buffer) return DataReceiver::ignore();
  m_filler.m_buffer = buffer;
  m_filler.m_filter = &DataFilter::copy();
  return m_filler;
}

LineReceiver& ModuleReceiver::StartBody(std::uint32_t position) {
  LineReceiver& base = DigestReceiver::StartBody(position);
  // Once m_found is set, later bodies go to the base receiver, so a second module in the message
  // cannot add bytes to the output.
  if (m_leaf && !m_found && m_contentType.m_type == MIMEType::cApplicationXRemedonModule &&
      m_encoding.Written() == ConstData("base64")) {
    m_found = true;
    m_lines.m_decoding = true;
    m_decoder.Reset();
    return m_lines;
  }
  return base;
}

void ModuleReceiver::ReceiveEnd(std::uint32_t position) {
  // m_found stays set here; only the decoding stops with the end of the part.
  if (m_found) m_lines.m_decoding = false;
  DigestReceiver::ReceiveEnd(position);
}

bool NewModule(const FileLocation& file, const FileLocation& folder, const FileLocation& intermediate,
               Stringy& stagedName) {
  FileLocation target;
  // Stays false until the target is about to be touched, so a failure in the first pass leaves an
  // existing file of that name alone.
  bool targetBegun = false;
  try {
    Stringy name;
    {
      FileReadingPath module(file);
      u8 area[cChunk];
      CompressedFileReadingLoop loop(Data(area, sizeof area), module);
      FileWritingPath decoded;
      CreateAfresh(decoded, intermediate);
      ModuleReceiver receiver(decoded);
      receiver.ReceiveAll(loop);
      name = receiver.ModuleName();
      // The decoded file is closed before the second pass opens the same path for reading.
      decoded.Close();
    }
    if (!IsStageableModuleName(name)) throw FormatError();
    target = FileLocation(folder, name.Text());
    FileReadingPath packed(intermediate);
    u8 area[cChunk];
    CompressedFileReadingLoop loop(Data(area, sizeof area), packed);
    FileWritingPath staged;
    targetBegun = true;
    CreateAfresh(staged, target);
    FileWriter writer(staged, 0);
    for (; loop.Unfinished(); ++loop) writer << loop.m_chunk;
    // The checksum is known only after the last chunk, when the target is already written; the
    // throw makes the handler below remove it.
    if (loop.m_reader.Unfinished() || loop.m_reader.m_crc.GetSum() != loop.m_reader.m_storedCrc) throw FormatError();
    staged.Flush();
    staged.Close();
    stagedName = name;
    return true;
  } catch (...) {
    try {
      FileUtilities::RemoveEntry(intermediate);
      if (targetBegun) FileUtilities::RemoveEntry(target);
    } catch (...) {
    }
    return false;
  }
}
