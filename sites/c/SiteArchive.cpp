/*
 * Unpacks a compressed stream of file records into the gather folder. A record holds either a
 * complete file or, in a difference file, instructions that build the new file from the one now in
 * the site folder. ReadRecords looks each name up in the list, writes the result to a staged file
 * while hashing it, and keeps that file only if size and SHA-1 agree with the list entry. Whatever
 * becomes of a record, its bytes have to be consumed exactly, because the next head follows
 * directly.
 */
#include "SiteArchive.h"

#include <string>

#include "Ascii.h"
#include "DateTimeText.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "HashSet.h"
#include "StoragePath.h"

namespace {

constexpr std::size_t cFilePiece = 32768;
constexpr std::size_t cInstructionPiece = 1024;

u8 ReadByte(CompressedFileReader& stream) {
  u8 byte = 0;
  stream >> Data(&byte, 1);
  return byte;
}

// Reads past n bytes of the stream.
void Skip(CompressedFileReader& stream, std::uint64_t n) {
  u8 piece[cFilePiece];
  while (n > 0) {
    const std::size_t now = n < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece;
    stream >> Data(piece, now);
    n -= now;
  }
}

// Copies n bytes of the stream to the output and the hash.
void Copy(CompressedFileReader& stream, std::uint64_t n, DataReceiver& out, DataReceiver& hash, std::size_t pieceSize) {
  u8 piece[cFilePiece];
  while (n > 0) {
    const std::size_t now = n < pieceSize ? static_cast<std::size_t>(n) : pieceSize;
    stream >> Data(piece, now);
    out.Receive(ConstData(piece, now));
    hash.Receive(ConstData(piece, now));
    n -= now;
  }
}

class WriterReceiver : public DataReceiver {
public:
  explicit WriterReceiver(const FileWritingPath& path) : m_writer(path, 0) {}
  void Receive(ConstData bytes) override { m_writer << bytes; }
  FileWriter m_writer;
};

// A produced file that goes again unless it passed its check.
class StagedOutput {
public:
  explicit StagedOutput(const FileLocation& location) : m_location(location) {}
  ~StagedOutput() {
    if (m_kept) return;
    try {
      FileUtilities::ForceNonexistence(m_location);
    } catch (...) {
      // The next clean-up of the gather folder removes it.
    }
  }
  void Keep() { m_kept = true; }

private:
  FileLocation m_location;
  bool m_kept = false;
};

struct RecordHead {
  Stringy name;
  Instant date;
  std::uint32_t length = 0;
};

// False at the end mark.
bool ReadHead(CompressedFileReader& stream, RecordHead& head) {
  if (ReadByte(stream) != '_') throw FormatError();
  const u8 nameLength = ReadByte(stream);
  if (nameLength == 0) return false;
  // One length byte can say 255 at most, so 256 characters hold any name, and likewise any date
  // below.
  char name[256];
  stream >> Data(name, nameLength);
  head.name = Stringy(name, nameLength);
  const u8 dateLength = ReadByte(stream);
  if (dateLength == 0) throw FormatError();
  char date[256];
  stream >> Data(date, dateLength);
  head.date = FileItem::RoundToFileSystem(Instant(TextToTime(ConstData(date, dateLength))));
  u8 length[4];
  stream >> Data(length, 4);
  // Lowest byte first: 10 27 00 00 in hex is 0x2710, or 10000.
  head.length = static_cast<std::uint32_t>(length[0]) | static_cast<std::uint32_t>(length[1]) << 8 |
                static_cast<std::uint32_t>(length[2]) << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  return true;
}

bool HasPrefixIgnoringCase(const Stringy& name, const char* prefix) {
  const ConstData text(name.Text(), name.GetLength());
  const ConstData start(prefix);
  return text.Length() >= start.Length() && Ascii::EqualIgnoringCase(text.Sub(0, start.Length()), start);
}

// Also false when the list does not use SHA-1 or the entry has no hash, so such a file is never
// kept.
bool SHA1Matches(const HashSet& hashes, const STDFileItem& entry, HashAlgorithmSet algorithms) {
  if (!(algorithms & HashAlgorithmReceiver::cSHA1) || entry.Hash().Empty() || !hashes.SHA1()) return false;
  return hashes.SHA1()->Value() == entry.Hash();
}

}  // namespace

// Runs the instructions in the next length bytes of the stream. The high half of an operation byte
// selects the action, the low half says how many operand bytes follow, lowest first. For 42 00 01
// in hex, two operand bytes give 256, and 256 bytes are copied from the old file. limit caps the
// size of the new file.
void SiteArchiveReader::ApplyDifferenceInstructions(std::uint64_t length, FileReader& oldFile,
                                                    CompressedFileReader& stream, DataReceiver& newFile,
                                                    DataReceiver& hash, std::uint64_t limit) {
  std::uint64_t produced = 0;
  while (length > 0) {
    const u8 operation = ReadByte(stream);
    --length;
    const unsigned n = operation & 0x0F;
    // Keeps the operand within its four bytes and within what is left of the record.
    if (n < 1 || n > 4 || n > length) throw FormatError();
    u8 operand[4] = {};
    stream >> Data(operand, n);
    length -= n;
    std::uint64_t value = 0;
    for (unsigned i = n; i-- > 0;) value = value << 8 | operand[i];
    if (value > 0x7FFFFFFF) throw FormatError();
    switch (operation & 0xF0) {
      case 0x10:
        // Inserted bytes are part of the record and count against length, unlike those copied from
        // the old file under 0x40.
        if (value > length) throw FormatError();
        if (produced + value > limit) throw FormatError();
        Copy(stream, value, newFile, hash, cInstructionPiece);
        length -= value;
        produced += value;
        break;
      case 0x20:
        // Moves forward only, as value is never negative; copying goes on from the new position.
        oldFile.SetPosition(oldFile.Position() + value);
        break;
      case 0x40: {
        if (produced + value > limit) throw FormatError();
        u8 piece[cInstructionPiece];
        for (std::uint64_t left = value; left > 0;) {
          const std::size_t now = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
          oldFile >> Data(piece, now);
          newFile.Receive(ConstData(piece, now));
          hash.Receive(ConstData(piece, now));
          left -= now;
        }
        produced += value;
        break;
      }
      default:
        throw FormatError();
    }
  }
}

void SiteArchiveReader::ExtractFiles(const FileLocation& archive, const STDFileList& list) const {
  ReadRecords(archive, list, false);
}

void SiteArchiveReader::ApplyDiffFile(const FileLocation& differenceFile, const STDFileList& list) const {
  ReadRecords(differenceFile, list, true);
}

void SiteArchiveReader::ReadRecords(const FileLocation& file, const STDFileList& list, bool differences) const {
  FileReadingPath path(file);
  CompressedFileReader stream(path);
  const HashAlgorithmSet algorithms = list.HashAlgorithms();
  for (RecordHead head; ReadHead(stream, head);) {
    Stringy name = StoragePath::ConditionNameComponent(head.name);
    const bool difference = differences && HasPrefixIgnoringCase(name, cDifferencePrefix);
    // The 6 has to equal the length of cDifferencePrefix; what remains is the name used in the
    // list and in the site folder.
    if (difference) name = Stringy(name.Text() + 6, name.GetLength() - 6);
    const STDFileItem* entry =
        STDFileItem::UsableName(name) ? list.FindByName(ConstData(name.Text(), name.GetLength())) : nullptr;
    const FileLocation staged = entry ? StoragePath::StageLocation(m_gatherFolder, name.Text()) : FileLocation();
    if (entry && StoragePath::IsReservedFileLocation(StoragePath::LocalSiteFile(m_siteFolder, name.Text())))
      entry = nullptr;
    // For a complete file the record length is the file size and can be checked before anything is
    // written. For a difference it is the length of the instructions, so the result is measured
    // afterwards.
    if (!entry || (!difference && head.length != entry->Size())) {
      Skip(stream, head.length);
      continue;
    }
    // Declared outside the scope below, so that the output file is closed before it may be
    // removed.
    StagedOutput output(staged);
    HashSet hashes;
    DataReceiver& hash = hashes(algorithms);
    hash.Start();
    {
      FileWritingPath out;
      out.OpenNewOrAsNew(staged, AdviceFileTypes::Miscellany());
      WriterReceiver writer(out);
      if (difference) {
        FileReadingPath old(StoragePath::LocalSiteFile(m_siteFolder, name.Text()));
        FileReader oldReader(old, 0);
        ApplyDifferenceInstructions(head.length, oldReader, stream, writer, hash, entry->Size());
      } else {
        Copy(stream, head.length, writer, hash, cFilePiece);
      }
    }
    hash.ReceiveEnd();
    // Looked up only after the writer is gone, so that the length is that of the finished file.
    FileItem produced(staged);
    if (produced.Length() == entry->Size() && SHA1Matches(hashes, *entry, algorithms)) {
      produced.SetModificationTime(head.date);
      produced.Set();
      output.Keep();
    }
  }
  // The checksum can't be compared before the whole stream is read, so files that passed their own
  // check are already staged when this throws.
  if (stream.Unfinished() || stream.m_crc.GetSum() != stream.m_storedCrc) throw FormatError();
}
