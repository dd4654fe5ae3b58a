/*
 * Compares process names, boot time, character set and host lookups with what a second source on
 * the same machine says: ps, the kernel's statistics file or a Python script. Helpers run the
 * command or the call and turn the result into plain text, so a test is left with two values to
 * compare. The ranking of the boot time sources is tested on made-up files in a temporary
 * directory instead. Several failing calls get buffers with known contents, which shows whether
 * the call wrote to them.
 */
#include "PlatformQueries.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;
using testsupport::TempDir;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

std::string PsName(pid_t pid) { return Trimmed(RunCommand("ps -o comm= -p " + std::to_string(pid)).out); }

std::string Name(unsigned long pid, unsigned long size = 64) {
  // The buffer is one byte larger than the size passed on, with a terminator in the extra byte. A
  // name that came back unterminated would show stray Zs instead of being read past the end.
  std::vector<char> name(size + 1, 'Z');
  name[size] = '\0';
  if (!ProcessIdToName(pid, name.data(), size)) return "(false)";
  return name.data();
}

// A child running program under the name argv0; returns once the exec is
// done (the close-on-exec pipe then reads end of file).
pid_t StartChild(const std::string& program, const std::string& argv0) {
  int sync[2];
  if (::pipe2(sync, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sync[0]);
    ::execl(program.c_str(), argv0.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sync[1]);
  char byte;
  // No byte is ever written, so read blocks until the last write end is closed: the parent's just
  // above, the child's by the exec or by _exit.
  while (::read(sync[0], &byte, 1) > 0) {
  }
  ::close(sync[0]);
  return pid;
}

// Waiting matters as much as the kill: until it is reaped, a dead child keeps its process entry,
// and its name could still be found.
void StopChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

TEST(PlatformQueries, ProcessNameAgreesWithPs) {
  TempDir dir;
  const std::string longName = dir.File("averyveryverylongname");
  ASSERT_EQ(::symlink("/bin/sleep", longName.c_str()), 0);
  // The kernel takes the name from the last part of the executed path and keeps 15 bytes, so
  // averyveryverylongname becomes averyveryverylo. The symbolic link is there to give sleep such a
  // long name.
  const std::pair<std::string, std::string> children[] = {{"/bin/sleep", "sleep"},
                                                          {longName, "averyveryverylo"}};
  for (const auto& child : children) {
    pid_t pid = StartChild(child.first, child.first);
    ASSERT_GT(pid, 0);
    // The kernel may set the new name just after the descriptors close.
    for (int attempt = 0; attempt < 100 && Name(pid) != child.second; ++attempt) ::usleep(20000);
    EXPECT_EQ(Name(pid), child.second);
    EXPECT_EQ(Name(pid), PsName(pid));

    char path[8] = "kept";
    EXPECT_FALSE(ProcessIdToPath(static_cast<unsigned long>(pid), path, sizeof path));
    EXPECT_STREQ(path, "kept");

    StopChild(pid);
    char name[32] = "untouched";
    EXPECT_FALSE(ProcessIdToName(static_cast<unsigned long>(pid), name, sizeof name));
    EXPECT_STREQ(name, "untouched");
  }
}

TEST(PlatformQueries, ProcessNameMustFitTheBuffer) {
  const unsigned long self = static_cast<unsigned long>(::getpid());
  const std::string own = PsName(::getpid());
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(Name(self), own);
  // The size has to cover the terminator: a 12-letter name needs 13 bytes and is refused with 12.
  // A refused name is not cut to fit either, so the Qs below stay as they were.
  EXPECT_EQ(Name(self, own.size() + 1), own);
  EXPECT_EQ(Name(self, own.size()), "(false)");
  std::string exact(own.size(), 'Q');
  EXPECT_FALSE(ProcessIdToName(self, &exact[0], own.size()));
  EXPECT_EQ(exact, std::string(own.size(), 'Q'));
  EXPECT_FALSE(ProcessIdToName(self, nullptr, 64));
  EXPECT_EQ(Name(0), "(false)");
}

TEST(PlatformQueries, ProcessPathIsNeverKnown) {
  for (unsigned long pid : {static_cast<unsigned long>(::getpid()), 1ul, 0ul}) {
    char path[16] = "kept";
    EXPECT_FALSE(ProcessIdToPath(pid, path, sizeof path));
    EXPECT_STREQ(path, "kept");
  }
}

TEST(PlatformQueries, BootTimeAgreesWithTheKernel) {
  const std::string btime = Trimmed(RunCommand("awk '/^btime / {print $2}' /proc/stat").out);
  ASSERT_FALSE(btime.empty());
  const long kernel = std::stol(btime);
  const long boot = BootSecondsSince1970();
  // Boot time may come from another source than the btime line, as BootTimeSources shows, so a few
  // seconds' difference is allowed.
  EXPECT_NEAR(static_cast<double>(boot), static_cast<double>(kernel), 5.0);
}

struct UtmpRecord {
  short type;
  long seconds;
};

void WriteUtmp(const std::string& path, const std::vector<UtmpRecord>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const UtmpRecord& r : records) {
    struct utmp record;
    // Keeps leftover stack contents out of the fields that are not set below.
    std::memset(&record, 0, sizeof record);
    record.ut_type = r.type;
    record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(r.seconds);
    std::strncpy(record.ut_line, "pts/9", sizeof record.ut_line);
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
}

TEST(PlatformQueries, BootTimeSources) {
  const long future = static_cast<long>(std::time(nullptr)) + 100000;
  // The expected earliest time is 1400000000; the record with time 0 must not win.
  const std::vector<UtmpRecord> logins = {{USER_PROCESS, 1500000000}, {USER_PROCESS, 1400000000}, {LOGIN_PROCESS, 0}};
  struct Case {
    const char* name;
    bool haveUtmp;
    std::vector<UtmpRecord> utmp;
    const char* stat;  // null: no statistics file
    long expected;
  };
  // A boot record comes first, then the btime line, then the earliest login record, then 0. In the
  // first row 1000000000 wins although the login is earlier and a btime is present. Times later
  // than now are passed over, and a btime that is not a number counts as missing.
  const Case cases[] = {
      {"boot record wins", true, {{USER_PROCESS, 900000000}, {BOOT_TIME, 1000000000}}, "cpu 1\nbtime 1234\n", 1000000000},
      {"kernel figure without a boot record", true, logins, "cpu 1 2 3\nbtime 1234\nprocesses 7\n", 1234},
      {"kernel figure on the first line", true, {}, "btime 42\n", 42},
      {"earliest record without either", true, logins, "cpu 1 2 3\n", 1400000000},
      {"malformed kernel figure", true, logins, "btime x\n", 1400000000},
      {"only records from the future", true, {{USER_PROCESS, future}}, nullptr, 0},
      {"nothing at all", false, {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string utmp = dir.File("utmp");
    const std::string stat = dir.File("stat");
    if (c.haveUtmp) WriteUtmp(utmp, c.utmp);
    if (c.stat) testsupport::WriteFile(stat, c.stat);
    EXPECT_EQ(platformqueries::BootSecondsFrom(utmp.c_str(), stat.c_str()), c.expected) << c.name;
  }
}

TEST(PlatformQueries, CharSetOfTheLocale) {
  // Copied into a string, because the setlocale calls below may overwrite the storage it returns.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
    if (!std::setlocale(LC_CTYPE, locale)) continue;
    const std::string expected = Trimmed(testsupport::RunPython(
        std::string("import locale\nlocale.setlocale(locale.LC_CTYPE, '") + locale +
        "')\nprint(locale.nl_langinfo(locale.CODESET))\n"));
    EXPECT_EQ(std::string(GetCurrentCharSet()), expected) << locale;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Gives the first IPv4 address as text, or "" for a null entry, another address family or an empty
// list, so a failed lookup shows as a plain mismatch.
std::string Address(const hostent* entry) {
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0]) return "";
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof text) ? text : "";
}

// Lookups below are answered from the hosts file or from the text itself;
// none leaves the machine.
TEST(PlatformQueries, HostLookups) {
  hostent entry;
  std::vector<char> buffer(2048);

  hostent* numeric = GetHostByName("127.0.0.1", entry, buffer.data(), buffer.size());
  ASSERT_EQ(numeric, &entry);
  EXPECT_EQ(Address(numeric), "127.0.0.1");

  const std::string oracle = Trimmed(testsupport::RunPython(
      "import socket\nname, aliases, addresses = socket.gethostbyname_ex('localhost')\n"
      "print(name + ' ' + addresses[0])\n"));
  hostent* local = GetHostByName("localhost", entry, buffer.data(), buffer.size());
  ASSERT_EQ(local, &entry);
  EXPECT_EQ(std::string(local->h_name) + " " + Address(local), oracle);

  // Filled with a nonzero byte so that the count below can show that the failed lookup cleared the
  // whole buffer.
  std::fill(buffer.begin(), buffer.end(), '\xAA');
  EXPECT_EQ(GetHostByName("256.256.256.256", entry, buffer.data(), buffer.size()), nullptr);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), static_cast<long>(buffer.size()));

  // Eight bytes cannot hold the name, the address and the pointer lists, so the lookup fails
  // instead of giving part of an entry.
  char tiny[8];
  EXPECT_EQ(GetHostByName("localhost", entry, tiny, sizeof tiny), nullptr);
  EXPECT_EQ(GetHostByName(nullptr, entry, buffer.data(), buffer.size()), nullptr);
}

// The allocators receive only a size, so they report to the test through these globals.
int allocations = 0;
unsigned long allocatedSize = 0;

void* CountingAllocate(unsigned long size) {
  ++allocations;
  allocatedSize = size;
  return std::malloc(size);
}

void* FailingAllocate(unsigned long) {
  ++allocations;
  return nullptr;
}

TEST(PlatformQueries, LocalHostName) {
  allocations = 0;
  char* name = nullptr;
  EXPECT_FALSE(GetDnsDomainName(nullptr, CountingAllocate));
  EXPECT_FALSE(GetDnsDomainName(&name, nullptr));
  // Null arguments are refused before the allocator is called.
  EXPECT_EQ(allocations, 0);

  // Only a host name that the hosts file answers is looked up here.
  char host[256] = {};
  // The array is zeroed and its last byte is withheld, so the name is terminated even if
  // gethostname cuts it short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::istringstream hosts(testsupport::ReadFile("/etc/hosts"));
  bool listed = false;
  for (std::string word; hosts >> word;) listed = listed || word == host;
  if (!listed) GTEST_SKIP() << "the host name is not in /etc/hosts";

  const std::string oracle = Trimmed(testsupport::RunPython(
      "import socket\nprint(socket.gethostbyname_ex(socket.gethostname())[0])\n"));
  ASSERT_TRUE(GetDnsDomainName(&name, CountingAllocate));
  EXPECT_EQ(std::string(name), oracle);
  // The request covers exactly the name and its terminator. The caller owns the name and frees it
  // to match the malloc in CountingAllocate.
  EXPECT_EQ(allocatedSize, std::strlen(name) + 1);
  std::free(name);

  name = nullptr;
  EXPECT_FALSE(GetDnsDomainName(&name, FailingAllocate));
  EXPECT_EQ(name, nullptr);
}

}  // namespace
