/*
 * Spares a save from writing unchanged notation blocks anew by copying them out of the data file
 * of the previous save. A save calls Begin, which opens that file and compares its identity with
 * the recorded one, then Write per notation block, then Commit once the new file is in place.
 * m_generation ties the recorded identity to the offsets noted in the notation files; 0 means
 * there is nothing to copy from.
 */
#include "SavedNotationBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ByteOrder.h"
#include "NotationFile.h"

namespace {

constexpr std::size_t cWindowBytes = 64 * 1024;

// Unique across sites, so that a block noted by one site's save never
// matches another's.
std::uint64_t g_lastGeneration = 0;

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

SavedNotationBlocks::~SavedNotationBlocks() { CloseSource(); }

SavedNotationBlocks::Identity SavedNotationBlocks::IdentityOf(int descriptor) {
  Identity identity;
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return identity;
  identity.known = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  return identity;
}

void SavedNotationBlocks::CloseSource() {
  if (m_source >= 0) ::close(m_source);
  m_source = -1;
  m_window.clear();
}

void SavedNotationBlocks::Begin(const FileLocation& dataFile) {
  CloseSource();
  m_pending.clear();
  if (m_generation == 0) return;
  m_source = ::open(dataFile.FullPathName(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const Identity now = m_source >= 0 ? IdentityOf(m_source) : Identity();
  if (!now.known || now.device != m_identity.device || now.inode != m_identity.inode || now.size != m_identity.size ||
      !Same(now.modified, m_identity.modified)) {
    // Not the file the last save wrote: every block is read afresh.
    CloseSource();
    m_generation = 0;
  }
}

// Returns count bytes at offset through a sliding window, or nullptr if they run past the recorded
// size or the read falls short. With a 65536-byte window starting at 0, a request for 200 bytes at
// 70000 refills it from there, and one at 70200 then needs no read. The pointer holds until the
// next refill.
const unsigned char* SavedNotationBlocks::Bytes(std::uint64_t offset, std::uint64_t count) {
  if (offset + count > static_cast<std::uint64_t>(m_identity.size)) return nullptr;
  if (offset < m_windowStart || offset + count > m_windowStart + m_window.size()) {
    const std::uint64_t want = count > cWindowBytes ? count : cWindowBytes;
    m_window.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(m_source, m_window.data() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    m_window.resize(got);
    m_windowStart = offset;
    if (got < count) return nullptr;
  }
  return m_window.data() + (offset - m_windowStart);
}

void SavedNotationBlocks::Write(NotationFile& file, BufferedFileWriter& writer) {
  // Dirty cached notations reach the file first, and mark it changed.
  file.ReleaseCachedNotations();
  // Taken before the block is written: the next save looks for it at this offset.
  const std::uint64_t at = writer.End();
  const unsigned char* saved = nullptr;
  if (m_source >= 0 && file.SavedGeneration() == m_generation) {
    saved = Bytes(file.SavedOffset(), file.BlockLength());
    // The block must begin with the count the file has now.
    if (saved && byteorder::LoadBigEndian(saved, 4) != file.RecordCount()) saved = nullptr;
  }
  if (saved) {
    writer << ConstData(saved, static_cast<std::size_t>(file.BlockLength()));
  } else {
    file.WriteNotations(writer);
  }
  // The generation is not known until Commit, so the offset waits here, and the file must outlive
  // that call.
  m_pending.emplace_back(&file, at);
}

void SavedNotationBlocks::Commit(const FileLocation& dataFile) {
  CloseSource();
  const int descriptor = ::open(dataFile.FullPathName(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  m_identity = descriptor >= 0 ? IdentityOf(descriptor) : Identity();
  if (descriptor >= 0) ::close(descriptor);
  // A new number outdates the offsets noted by earlier saves; 0 makes the next Begin stop at once.
  m_generation = m_identity.known ? ++g_lastGeneration : 0;
  for (const auto& block : m_pending) block.first->NoteSaved(m_generation, block.second);
  m_pending.clear();
}
