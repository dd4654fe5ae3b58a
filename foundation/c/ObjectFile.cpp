/*
 * Loads one named section of an ELF file, 32-bit or 64-bit and in either byte order, into memory.
 * Open accepts only a regular file, notes its size and learns from the ELF header where the
 * section header table lies. ReadSection then loads that table, finds the section names through it
 * and searches them for the wanted one. File contents come in through ReadAt, which holds offset
 * and size against the noted file size. Failures throw ResourceError; a successful ReadSection
 * closes the file, so another section needs another Open.
 */
#include "ObjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>

#include "ByteOrder.h"

namespace {

// This is the length of the 64-bit ELF header. The 32-bit one is shorter, but a file of fewer than
// 64 bytes is refused in either case.
constexpr std::size_t kHeaderBytes = 64;
constexpr std::uint16_t kMostHeaders = 100;
constexpr std::uint16_t kLargestHeader = 100;

// Bytes of one section header that are read: through the size field.
constexpr std::uint16_t kUsedHeaderBytes32 = 24;
// The 64-bit size field starts at byte 32 and takes 8 bytes, hence 40; the 32-bit one starts at 20
// and takes 4, hence 24.
constexpr std::uint16_t kUsedHeaderBytes64 = 40;

}  // namespace

const u8 ELF::magic[4] = {0x7F, 'E', 'L', 'F'};

ObjectFile::~ObjectFile() { Close(); }

// Leaves m_contents alone, because ReadSection closes the file before it returns the bytes held
// there. Closing twice does no harm.
void ObjectFile::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_fileSize = 0;
}

void ObjectFile::Open(const char* path) {
  if (m_file || !path) throw ResourceError();
  // O_NONBLOCK keeps a FIFO from holding the open; such files are refused below.
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) throw ResourceError();
  struct stat status;
  // The check is made on the open descriptor, not the path, so it concerns the very file that will
  // be read.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    ::close(descriptor);
    throw ResourceError();
  }
  // On success the stream owns the descriptor and fclose ends both; on failure the descriptor must
  // still be closed here.
  m_file = ::fdopen(descriptor, "rb");
  if (!m_file) {
    ::close(descriptor);
    throw ResourceError();
  }
  m_fileSize = static_cast<std::uint64_t>(status.st_size);
}

bool ObjectFile::ReadAt(std::uint64_t offset, std::uint64_t size, std::vector<u8>& target) {
  // The offset is tested first, so the subtraction cannot wrap, as the sum of offset and size
  // could. In a file of 1000 bytes, offset 900 leaves 100, and a size of 200 is refused.
  if (!m_file || offset > m_fileSize || size > m_fileSize - offset) return false;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  try {
    target.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  // Nothing to read counts as success, with an empty target.
  if (size == 0) return true;
  return std::fread(target.data(), 1, target.size(), m_file) == target.size();
}

std::uint64_t ELF::Field(const u8* bytes, std::size_t offset, std::size_t width) const {
  return m_bigEndian ? byteorder::LoadBigEndian(bytes + offset, width)
                     : byteorder::LoadLittleEndian(bytes + offset, width);
}

void ELF::SectionPlace(const u8* header, std::uint64_t& offset, std::uint64_t& size) const {
  if (m_64Bit) {
    offset = Field(header, 24, 8);
    size = Field(header, 32, 8);
  } else {
    offset = Field(header, 16, 4);
    size = Field(header, 20, 4);
  }
}

void ELF::Open(const char* path) {
  ObjectFile::Open(path);
  std::vector<u8> header;
  if (!ReadAt(0, kHeaderBytes, header)) throw ResourceError();
  if (std::memcmp(header.data(), magic, sizeof magic) != 0) throw ResourceError();
  if (header[4] != 1 && header[4] != 2) throw ResourceError();
  if (header[6] < 1) throw ResourceError();
  // Both flags must be set before the first call of Field, which picks the byte order by
  // m_bigEndian.
  m_64Bit = header[4] == 2;
  m_bigEndian = header[5] == 2;
  if (m_64Bit) {
    m_sectionHeaderOffset = Field(header.data(), 40, 8);
    m_sectionHeaderSize = static_cast<std::uint16_t>(Field(header.data(), 58, 2));
    m_sectionHeaderCount = static_cast<std::uint16_t>(Field(header.data(), 60, 2));
    m_sectionNameIndex = static_cast<std::uint16_t>(Field(header.data(), 62, 2));
  } else {
    m_sectionHeaderOffset = Field(header.data(), 32, 4);
    m_sectionHeaderSize = static_cast<std::uint16_t>(Field(header.data(), 46, 2));
    m_sectionHeaderCount = static_cast<std::uint16_t>(Field(header.data(), 48, 2));
    m_sectionNameIndex = static_cast<std::uint16_t>(Field(header.data(), 50, 2));
  }
  // Zero sizes and counts pass here and are refused only in ReadSection, so a file without section
  // headers can still be opened.
  if (m_sectionHeaderSize > kLargestHeader || m_sectionHeaderCount > kMostHeaders) throw ResourceError();
}

ConstData ELF::ReadSection(const char* name) {
  if (!IsOpen() || !name) throw ResourceError();
  if (m_sectionHeaderOffset == 0 || m_sectionHeaderCount == 0 || m_sectionHeaderSize == 0) throw ResourceError();
  const std::uint16_t used = m_64Bit ? kUsedHeaderBytes64 : kUsedHeaderBytes32;
  // Headers may be longer than the part that is read, but not shorter. The name index must lie
  // within the table, since it is used below to reach a header.
  if (m_sectionHeaderSize < used || m_sectionNameIndex >= m_sectionHeaderCount) throw ResourceError();

  // At most 100 headers of at most 100 bytes: the product cannot overflow.
  const std::uint64_t tableSize = std::uint64_t{m_sectionHeaderCount} * m_sectionHeaderSize;
  if (!ReadAt(m_sectionHeaderOffset, tableSize, m_sectionHeaders)) throw ResourceError();

  std::uint64_t namesOffset = 0;
  std::uint64_t namesSize = 0;
  SectionPlace(m_sectionHeaders.data() + std::size_t{m_sectionNameIndex} * m_sectionHeaderSize, namesOffset, namesSize);
  if (namesSize > std::numeric_limits<std::uint32_t>::max()) throw ResourceError();
  if (!ReadAt(namesOffset, namesSize, m_sectionNames)) throw ResourceError();

  // The wanted name and its NUL must both lie inside the name table.
  const std::size_t wanted = std::strlen(name) + 1;
  const std::size_t namesLength = m_sectionNames.size();
  for (std::uint16_t i = 0; i < m_sectionHeaderCount; ++i) {
    const u8* header = m_sectionHeaders.data() + std::size_t{i} * m_sectionHeaderSize;
    const std::uint64_t nameOffset = Field(header, 0, 4);
    // An offset past the name table means a damaged file and ends the search; one exactly at its
    // end leaves no room for a name and is skipped.
    if (nameOffset > namesLength) throw ResourceError();
    if (wanted > namesLength - nameOffset) continue;
    // The NUL is compared too, so ".text" does not match ".text.hot": the sixth byte there is a
    // full stop.
    if (std::memcmp(m_sectionNames.data() + nameOffset, name, wanted) != 0) continue;

    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    SectionPlace(header, offset, size);
    // The first section of that name decides; if it is empty, the search does not go on to a later
    // one.
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) throw ResourceError();
    if (!ReadAt(offset, size, m_contents)) throw ResourceError();
    m_length = static_cast<std::uint32_t>(size);
    Close();
    return ConstData(m_contents.data(), m_contents.size());
  }
  throw ResourceError();
}
