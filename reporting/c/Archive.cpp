/*
 * Writes and reads a compressed archive of files and folders. A member is a '_' byte, a counted
 * name, a counted date, a four-byte length and the contents; '_' followed by a zero byte ends the
 * archive. AddFile appends one member per call and End must be the last call. ArchiveReader does
 * all its work in the constructor, extracting below one folder through directory descriptors. A
 * file that cannot be created or written is still read past, so that the next member lines up,
 * while a broken structure or checksum throws FormatError.
 */
#include "Archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "CompressedFileReader.h"
#include "DateTimeText.h"
#include "FileErrors.h"
#include "TimeObject.h"
#include "TimeText.h"

namespace {

constexpr std::size_t kCopyPiece = 2048;
constexpr std::size_t kExtractPiece = 32768;

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // -1 means nothing is held. Code that closes the number itself must set this to -1, or the
  // destructor would close it again.
  int m_fd;
};

void Put(CompressedFileWriter& writer, const void* bytes, std::size_t length) {
  writer << ConstData(bytes, length);
}

void Take(CompressedFileReader& reader, void* bytes, std::size_t length) {
  if (length) reader >> Data(bytes, length);
}

// The parts of a relative path, empty ones left out.
std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test lets start equal the size, which ends a path with a trailing slash quietly: "a//b/"
  // gives "a" and "b".
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Opens (making when missing) every folder of parts[0..count) below root,
// never through a link; -1 when one cannot be had.
int OpenFolders(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, so each step can close the folder it leaves while root stays open. The
  // caller owns the result, also when count is 0.
  int current = ::dup(root);
  for (std::size_t i = 0; i < count && current >= 0; ++i) {
    // A cleaned part is never "." or "..", but a hostile name must not get
    // that far by another road.
    if (parts[i] == "." || parts[i] == "..") {
      ::close(current);
      return -1;
    }
    // An existing entry is accepted here whatever it is; the openat below then refuses a link or
    // anything that is not a folder.
    if (::mkdirat(current, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(current);
      return -1;
    }
    const int next = ::openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    // A failed open puts -1 here, which ends the loop and becomes the result.
    current = next;
  }
  return current;
}

}  // namespace

std::string CleanArchiveName(std::string name) {
  // Blanks go first so that a slash behind them still counts as leading: " /a:b" becomes "a_b".
  // The result is not empty, whatever comes in.
  const std::size_t blanks = name.find_first_not_of(' ');
  name.erase(0, blanks == std::string::npos ? name.size() : blanks);
  if (name.empty()) name = "_";
  if (name[0] == '/' || name[0] == '\\') name.erase(0, 1);
  if (name.empty()) name = "_";
  // One "%2" or "%3" is enough to replace every percent sign: "5%a%2Fb" becomes "5_a_2Fb".
  if (name.find("%2") != std::string::npos || name.find("%3") != std::string::npos)
    for (char& c : name)
      if (c == '%') c = '_';
  for (char& c : name)
    if (c == ':') c = '_';
  // Likewise one ".." costs the name all its dots: "../x.txt" becomes "__/x_txt".
  if (name.find("..") != std::string::npos)
    for (char& c : name)
      if (c == '.') c = '_';
  return name;
}

bool ArchivedReservedName(const char* name) {
  if (!name || !*name) return false;
  return ::strcasecmp(name, "Index.txt") == 0 || ::strcasecmp(name, "Archive.dat") == 0 ||
         ::strcasecmp(name, "Index.tmp") == 0 || name[0] == '_';
}

// The checks come before the first Put, so a refused file leaves the archive as it was. A throw
// during the copying leaves a partial member behind, and the archive must then be given up.
void ArchiveWriter::AddFile(const FileLocation& source, const char* name, const Instant& modified) {
  if (!name) throw ArchiveWriterError();
  const std::size_t nameLength = std::strlen(name);
  struct stat info;
  const bool folder = ::stat(source.FullPathName(), &info) == 0 && S_ISDIR(info.st_mode);
  // The reader knows a folder only by the slash at the end of its name.
  if (folder && (nameLength == 0 || (name[nameLength - 1] != '/' && name[nameLength - 1] != '\\')))
    throw ArchiveWriterError();
  // The length byte counts the closing NUL, so 254 characters is the longest name. It is at least
  // 1, which keeps 0 free for the end mark.
  if (nameLength + 1 > 255) throw ArchiveWriterError();
  const auto date = TimeToText(modified, TimeZone(0));
  if (date.Length() == 0 || date.Length() > 255) throw ArchiveWriterError();

  Descriptor file;
  std::uint64_t length = 0;
  if (!folder) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and fstat then judges the very file that
    // was opened.
    file.Reset(::open(source.FullPathName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.m_fd < 0 || ::fstat(file.m_fd, &info) != 0 || !S_ISREG(info.st_mode)) throw ArchiveWriterError();
    length = static_cast<std::uint64_t>(info.st_size);
    if (length >= (std::uint64_t{1} << 32)) throw ArchiveWriterError();
  }
  const unsigned char header[2] = {'_', static_cast<unsigned char>(nameLength + 1)};
  Put(*this, header, 2);
  Put(*this, name, nameLength + 1);
  const unsigned char dateLength = static_cast<unsigned char>(date.Length());
  Put(*this, &dateLength, 1);
  Put(*this, date.Bytes(), date.Length());
  unsigned char size[4];
  // Low byte first: a length of 258 is stored as 2, 1, 0, 0. The reader puts it together from the
  // high end.
  for (int i = 0; i < 4; ++i) size[i] = static_cast<unsigned char>(length >> (8 * i));
  Put(*this, size, 4);
  // Exactly the announced length: a file that changed length while copied
  // would otherwise shift every member after it.
  char piece[kCopyPiece];
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::read(file.m_fd, piece, left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ArchiveWriterError();
    Put(*this, piece, static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
}

void ArchiveWriter::End() {
  const unsigned char end[2] = {'_', 0};
  Put(*this, end, 2);
  CompressedFileWriter::End();
}

ArchiveReader::ArchiveReader(const FileLocation& archive, const FileLocation& folder, bool limitSize,
                             unsigned long long maxSize) {
  FileReadingPath path(archive);
  CompressedFileReader reader(path);
  if (limitSize) reader.LimitSize(maxSize);
  Descriptor root(::open(folder.FullPathName(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.m_fd < 0) throw FormatError();
  // Set by the first folder member. Until then files lose their path, so "a/b.txt" is written as
  // "b.txt"; after a member "a/" it goes to "a/b.txt". Folders must therefore come before their
  // files.
  bool withFolders = false;
  for (;;) {
    unsigned char mark[2];
    Take(reader, mark, 1);
    if (mark[0] != '_') throw FormatError();
    Take(reader, mark + 1, 1);
    if (mark[1] == 0) break;
    std::string raw(mark[1], '\0');
    Take(reader, &raw[0], raw.size());
    // The name ends at its first NUL, wherever that is.
    std::string name(raw.c_str());
    for (char& c : name)
      if (c == '\\') c = '/';
    unsigned char dateLength = 0;
    Take(reader, &dateLength, 1);
    if (dateLength == 0) throw FormatError();
    std::string date(dateLength, '\0');
    Take(reader, &date[0], date.size());
    const Instant modified(TextToTime(ConstData(date)));
    unsigned char size[4];
    Take(reader, size, 4);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | size[i];

    if (!name.empty() && name.back() == '/') {
      if (name == "/") continue;
      name.pop_back();
      // A folder has no contents; a length here would put the next member out of step.
      if (length != 0) throw FormatError();
      const std::vector<std::string> parts = Parts(CleanArchiveName(name));
      const int made = OpenFolders(root.m_fd, parts, parts.size());
      if (made < 0) throw FormatError();
      ::close(made);
      withFolders = true;
      continue;
    }
    std::string relative = name;
    if (!withFolders) {
      const std::size_t slash = relative.rfind('/');
      if (slash != std::string::npos) relative.erase(0, slash + 1);
    }
    const std::vector<std::string> parts = Parts(CleanArchiveName(relative));
    Descriptor parent(parts.empty() ? -1 : OpenFolders(root.m_fd, parts, parts.size() - 1));
    // The test of parent comes first because it also covers empty parts, for which back() must not
    // be called.
    Descriptor out(parent.m_fd < 0 || parts.back() == "." || parts.back() == ".."
                       ? -1
                       : ::openat(parent.m_fd, parts.back().c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    bool writing = out.m_fd >= 0;
    if (writing) {
      struct stat info;
      // Only a regular file is written: never a FIFO or device planted there.
      if (::fstat(out.m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        out.Reset(-1);
        writing = false;
      }
    }
    char piece[kExtractPiece];
    std::uint32_t left = length;
    // The contents are taken from the stream even when nothing is being written; otherwise the
    // next mark would be read from the middle of this file.
    while (left > 0) {
      const std::size_t n = left < sizeof piece ? left : sizeof piece;
      Take(reader, piece, n);
      left -= static_cast<std::uint32_t>(n);
      if (writing && ::write(out.m_fd, piece, n) != static_cast<ssize_t>(n)) writing = false;
    }
    if (out.m_fd < 0) continue;
    if (!writing || ::close(out.m_fd) != 0) {
      out.m_fd = -1;
      ::unlinkat(parent.m_fd, parts.back().c_str(), 0);
      continue;
    }
    out.m_fd = -1;
    // Whole seconds only, for both access and modification time, and set after the writing, which
    // would change them again.
    const timespec times[2] = {{modified.Microseconds() / 1000000, 0}, {modified.Microseconds() / 1000000, 0}};
    ::utimensat(parent.m_fd, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  if (reader.Unfinished()) {
    // Nothing may follow the end mark: one more byte must fail to come.
    bool more = true;
    try {
      char extra;
      Take(reader, &extra, 1);
    } catch (const FormatError&) {
      more = false;
    } catch (const FileIOError&) {
      more = false;
    }
    if (more || reader.Unfinished()) throw FormatError();
  }
  // The sum is known only after the last byte, when the files are already in the folder. A caller
  // that gets the error must not rely on what was extracted.
  if (reader.m_crc.GetSum() != reader.m_storedCrc) throw FormatError();
}
