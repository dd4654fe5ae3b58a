/*
 * Checks when ControlManager calls for a registration or a relay selection, which relay state it
 * stores and reads back, what a connection event asks of other components, and how the command
 * listener is opened and closed. These managers are process-wide singletons, so the fixture resets
 * them around each test and points ConnectionState at a fake clock and a fake address list. A test
 * moves time with At, changes the address list or a setting, and then asks the manager again. Most
 * timing tests first call RegisterNow, which gives them a state where nothing is due. Two tests
 * leave the fakes behind: one compares the real interface addresses with another tool, and one
 * runs the listener in a network namespace of its own.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ActionManager.h"
#include "AuthenticationHandler.h"
#include "CommandPollingManager.h"
#include "ConnectionState.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "FileLocation.h"
#include "GatherManager.h"
#include "HostAddresses.h"
#include "HostSelectorEntry.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "RelaySelector.h"
#include "ReportManager.h"
#include "RunStateAccess.h"
#include "SelectedRelay.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "TVListener.h"
#include "TestSupport.h"

namespace {

// The key that holds the HostSelector and GatherUrl values; tests read it directly to see the
// stored form, and write it to plant bad values.
constexpr const char* kState = "Software\\Klonda\\CorvaneClient\\GlobalOptions";
constexpr const char* kGatherUrl = "http://relay.example.com:52311/cgi-bin/rovuvever/divadevovo";
// Instant counts microseconds, hence the factor. The LL suffix makes the product 64-bit, as it
// would overflow an int.
const Instant kStart(1700000000LL * 1000000);

Instant g_now;
std::vector<IPAddress> g_addresses;
bool g_addressesReadable = true;
// Counts attempts, failed ones included, so a test can tell a look that was not made from a look
// that found nothing new.
int g_addressReads = 0;

Instant FakeNow() { return g_now; }
bool FakeAddresses(std::vector<IPAddress>& out) {
  ++g_addressReads;
  out.clear();
  // A failed read leaves the output empty and answers false; the caller must go by the answer, as
  // an empty list with true means a host without addresses.
  if (!g_addressesReadable) return false;
  out = g_addresses;
  return true;
}
// Seconds are relative to kStart and may be negative: At(-3600) sets the clock back to an hour
// before the start.
void At(long long seconds) { g_now = kStart + TimeInterval(seconds * 1000000); }
Instant Time(long long seconds) { return kStart + TimeInterval(seconds * 1000000); }

// The small numbers all differ, so two fields swapped in the stored form would show. Addresses
// have their first part in the high byte: 0xC0A8010A is 192.168.1.10. The expiry is a whole second
// because the stored form keeps seconds.
HostSelectorEntry SomeRelay() {
  HostSelectorEntry entry;
  entry.m_name = "relay.example.com";
  entry.m_expiry = Instant(1800000000LL * 1000000);
  entry.m_address = {0xC0A8010A, 52311};
  entry.m_priority = 1;
  entry.m_weight = 5;
  entry.m_minimumDistance = 2;
  entry.m_maximumDistance = 4;
  entry.m_drawPoolSize = 3;
  entry.m_drawPoolWeight = 15;
  entry.m_gateways[0] = 0xC0A80101;
  entry.m_gateways[1] = 0x0A000001;
  return entry;
}

// Tells a missing value, "<absent>", from one that is present but empty; clearing a relay leaves
// the second kind.
std::string StoredState(const char* name) {
  char* text = nullptr;
  if (!GetRegString(0, kState, name, &text) || !text) return "<absent>";
  return text;
}

class ConnectionStateTest : public ::testing::Test {
protected:
  // The flags and the selected relay live in shared managers and would survive from an earlier
  // test. NewRun comes before At and the address values, which is harmless to the fakes because
  // they read the globals when they are called.
  void SetUp() override {
    options::ResetState();
    NewRun();
    At(0);
    g_addresses = {0x0A000001};
    g_addressesReadable = true;
    g_addressReads = 0;
    SetSelectedHostSelectorEntry(HostSelectorEntry());
    RelaySelector::The().ClearForceRetry();
    GatherManager::The().ClearGatherNow();
    ReportManager::The().ClearForceReport();
    ActionManager::The().ClearConnectionEvent();
    // Registration outcomes reopen the listener; no test opens a port on
    // every address.
    Setting("_KLDClient_Comm_ListenEnable", "0");
  }
  // Takes the fake clock and addresses out again, so that code running later in the process does
  // not use this file's globals.
  void TearDown() override {
    ConnectionState::Reset();
    ControlManagerTestAccess::Restart();
    options::ResetState();
  }

  // The assertion returns from this function only: a setting that cannot be stored fails the test
  // but does not stop it.
  static void Setting(const char* name, const char* value) { ASSERT_TRUE(SetSettingValueString(name, value)); }

  // The process-wide state of a new run, on the fake clock and addresses.
  static void NewRun() {
    ControlManagerTestAccess::Restart();
    ConnectionState::Reset();
    // The fakes go in after Reset, because Reset puts the real clock and address source back.
    ConnectionState::The().m_clock = &FakeNow;
    ConnectionState::The().m_addressSource = &FakeAddresses;
  }

  // Registered through a relay selected at the current time.
  void RegisterNow() {
    // Order as in a real pass: the first address look, then the relay, then the registration. With
    // all three done at the current time, nothing is due.
    Manager().InitIPAddressList();
    Manager().RelaySelected(kGatherUrl);
    Manager().Registered();
  }

  // Answers whether registration is due and, through the optional pointer, whether a relay must be
  // selected first. The flag starts as false here, so a true was set by the manager.
  bool NeedToRegister(bool* needRelaySelect = nullptr) {
    bool relay = false;
    const bool need = Manager().NeedToRegister(m_siteFolder, relay);
    if (needRelaySelect) *needRelaySelect = relay;
    return need;
  }

  static ControlManager& Manager() { return ControlManager::The(); }

  settingsfiles::SettingsFiles m_settings;
  FileLocation m_siteFolder{"/nonexistent/site"};
  AuthenticationHandler m_auth;
};

// The interval is inclusive: 19 s after the first look nothing is read, while the look at 41 comes
// exactly 20 s after the one at 21. The change time is that of the look which saw the difference,
// so the list changed at 5 is reported as changed at 21. Lists are compared in order, which makes
// a mere reordering a change.
TEST_F(ConnectionStateTest, AddressesAreLookedAtAtMostEvery20SecondsAndAnyDifferenceCounts) {
  struct Step {
    long long at;
    std::vector<IPAddress> addresses;
    bool readable;
    int reads;             // address reads so far
    long long changedAt;   // the change time answered
  };
  const Step steps[] = {
      {0, {0x0A000001, 0x0A000002}, true, 1, 0},      // the first list is a change at start-up
      {5, {0x0A000003}, true, 1, 0},                  // too soon: not looked at
      {19, {0x0A000003}, true, 1, 0},
      {21, {0x0A000003}, true, 2, 21},                // fewer addresses
      {41, {0x0A000003}, true, 3, 21},                // the same list
      {61, {0x0A000003, 0x0A000004}, true, 4, 61},    // more addresses
      {81, {0x0A000004, 0x0A000003}, true, 5, 81},    // the same ones in another order
      {101, {}, false, 6, 81},                        // unreadable: no change
      {121, {}, true, 7, 121},                        // no address left
      {141, {0x0A000004}, true, 8, 141},
  };
  for (const Step& step : steps) {
    At(step.at);
    g_addresses = step.addresses;
    g_addressesReadable = step.readable;
    EXPECT_EQ(Manager().IPChanged(g_now), Time(step.changedAt)) << step.at;
    EXPECT_EQ(g_addressReads, step.reads) << step.at;
  }
  // 99 is a value the list cannot have, so a count of 1 was written by the call. Without a place
  // for the list, the call leaves the count alone as well.
  std::uint32_t count = 99;
  const IPAddress* list = nullptr;
  Manager().GetIPAddressList(count, &list);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], 0x0A000004u);
  count = 99;
  Manager().GetIPAddressList(count, nullptr);
  EXPECT_EQ(count, 99u);
}

// Dotted quads, sorted, one a line.
std::string DottedLines(std::vector<IPAddress> addresses) {
  std::sort(addresses.begin(), addresses.end());
  std::string text;
  for (const IPAddress address : addresses) {
    text += std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
            std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + "\n";
  }
  return text;
}

// The IPv4 addresses of the interfaces that are up, except loopback
// interfaces and 127.0.0.0/8, as iproute2's `ip` lists them: sorted dotted
// quads, one a line, a shared address once per interface.
std::string AddressesAsIpListsThem() {
  // The address lines carry no interface flags, so a first pass over the links collects the
  // numbers of the loopback interfaces and the second pass leaves out their addresses. An address
  // line of another form ends the script rather than being skipped, since a skipped line would
  // make the expected list too short.
  return testsupport::RunPython(
      "import os, re, shutil, subprocess, sys\n"
      "ip = shutil.which('ip', path=os.environ.get('PATH', '') + ':/usr/sbin:/sbin')\n"
      "if ip is None: sys.exit('no ip command: install iproute2')\n"
      "def run(*args): return subprocess.run([ip, '-o'] + list(args), check=True, capture_output=True,\n"
      "                                      text=True).stdout.splitlines()\n"
      "loopback = set()\n"
      "for line in run('link', 'show', 'up'):\n"
      "    m = re.match(r'(\\d+): [^:]+: <([^>]*)>', line)\n"
      "    if m and 'LOOPBACK' in m.group(2).split(','): loopback.add(m.group(1))\n"
      "found = []\n"
      "for line in run('-4', 'addr', 'show', 'up'):\n"
      "    m = re.match(r'(\\d+):\\s+\\S+\\s+inet\\s+(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)[/ ]', line)\n"
      "    if not m: sys.exit('unexpected ip line: ' + line)\n"
      "    quad = tuple(int(part) for part in m.groups()[1:])\n"
      "    if m.group(1) in loopback or quad[0] == 127: continue\n"
      "    found.append(quad)\n"
      "for quad in sorted(found): print('%d.%d.%d.%d' % quad)\n");
}

TEST_F(ConnectionStateTest, TheSystemListHasNoLoopbackAddress) {
  // Starts with an entry so that a read which appends instead of replacing shows up as an extra
  // 10.0.0.1.
  std::vector<IPAddress> read{0x0A000001};
  ASSERT_TRUE(ReadHostIPv4Addresses(read));
  const std::string expected = AddressesAsIpListsThem();  // empty on a host with only loopback
  EXPECT_EQ(DottedLines(read), expected);

  ConnectionState::Reset();  // the real interfaces
  Manager().InitIPAddressList();
  std::uint32_t count = 0;
  const IPAddress* list = nullptr;
  Manager().GetIPAddressList(count, &list);
  // With no address the list pointer may be null; the empty range built from it below is still
  // valid.
  ASSERT_TRUE(count == 0 || list);
  EXPECT_EQ(DottedLines(std::vector<IPAddress>(list, list + count)), expected);
}

// An address change calls for both a relay selection and a registration. It is made at 25 s, past
// the 20 s during which the manager would not look again.
TEST_F(ConnectionStateTest, AfterStartUpNothingIsDueUntilSomethingChanges) {
  RegisterNow();
  bool relay = true;
  EXPECT_FALSE(NeedToRegister(&relay));
  EXPECT_FALSE(relay);
  At(25);
  g_addresses = {0x0A000009};
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_TRUE(relay);
}

// RegisterNow makes the first look at 0 and the check at 100 makes the second. Back at -3600 the
// clock lies before that look, so both steps become due without reading addresses. Once the
// outcome is reported they stay quiet, and the next look has to wait for 100 + 20: at 119 the
// count is still 2, and at 121 the new address is found.
TEST_F(ConnectionStateTest, AClockSetBackMakesRegistrationAndRelaySelectionDueOnce) {
  RegisterNow();
  At(100);
  EXPECT_FALSE(NeedToRegister());
  At(-3600);
  g_addresses = {0x0A000009};  // not seen while the clock is before the last look
  bool relay = false;
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_TRUE(relay);
  At(-3599);
  EXPECT_TRUE(NeedToRegister(&relay));  // latched until the outcome is reported
  Manager().RelaySelected(kGatherUrl);
  Manager().Registered();
  At(-3590);
  EXPECT_FALSE(NeedToRegister(&relay));
  EXPECT_FALSE(Manager().NeedToRelaySelect());
  At(119);
  EXPECT_FALSE(NeedToRegister());
  EXPECT_EQ(g_addressReads, 2);
  At(121);  // 20 s past the last look: the change is seen
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_TRUE(relay);
}

// The registration falls due 3600 s after the last one and needs no new relay. Once unregistered,
// the agent lets that interval pass: 7300 is more than 3600 s after 3601, yet nothing is due until
// the relay interval, counted from the selection at 0, ends at 86400.
TEST_F(ConnectionStateTest, TheRegistrationIntervalAppliesOnlyWhileRegistered) {
  Setting("_KLDClient_Register_IntervalSeconds", "3600");
  Setting("_KLDClient_RelaySelect_IntervalSeconds", "86400");
  RegisterNow();
  At(3601);
  bool relay = true;
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_FALSE(relay);
  Manager().RunUnregistered(true);
  EXPECT_TRUE(Manager().IsUnregistered());
  At(7300);
  EXPECT_FALSE(NeedToRegister());
  At(86401);  // the relay selection is due
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_TRUE(relay);
}

TEST_F(ConnectionStateTest, AFailedSelectionRetriesAfterTheFirstFailureDelay) {
  RegisterNow();
  Manager().RunUnregistered(false);  // marks a failure now; the delay is 60 to 90 s
  // 59 and 91 lie just outside the range of the delay, so the result does not depend on which
  // delay was drawn.
  At(59);
  EXPECT_FALSE(NeedToRegister());
  At(91);
  bool relay = false;
  EXPECT_TRUE(NeedToRegister(&relay));
  EXPECT_TRUE(relay);
}

// One RelaySelected call stores the gather URL, the selection time and the relay; the relay is
// then read back into an empty entry.
TEST_F(ConnectionStateTest, TheSelectedRelayIsStoredAndReadBack) {
  SetSelectedHostSelectorEntry(SomeRelay());
  Manager().RelaySelected(kGatherUrl);
  EXPECT_EQ(StoredState("GatherUrl"), kGatherUrl);
  Instant stored;
  ASSERT_TRUE(OptionsManager::The().GetLastRelaySelectTime(stored));
  EXPECT_EQ(stored, kStart);

  // Percent-encoding and layout, rebuilt by an independent hand.
  const std::string check = testsupport::RunPython(
      "import struct, sys, urllib.parse\n"
      "name = b'relay.example.com'\n"
      "b = struct.pack('>I', len(name)) + name\n"
      "b += struct.pack('>IIHHHBBIII', 1800000000, 0xC0A8010A, 52311, 1, 5, 2, 4, 3, 15, 2)\n"
      "b += struct.pack('>II', 0xC0A80101, 0x0A000001)\n"
      "keep = set(b'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- ')\n"
      "want = ''.join(chr(c) if c in keep else '%%%02x' % c for c in b)\n"
      "got = sys.stdin.read()\n"
      "print('ok' if got == want and urllib.parse.unquote_to_bytes(got) == b else 'got %r want %r' % (got, want))\n",
      StoredState("HostSelector"));
  // The script packs the fields big-endian, with the expiry in seconds and the number of gateways,
  // 2, ahead of the gateways. Letters, digits, underscore, hyphen and space stay as they are and
  // other bytes become lower-case hex, so a dot in the name is stored as %2e.
  EXPECT_EQ(check, "ok\n");

  // Empties the relay in memory, so the entry compared below can only have come from the store.
  SetSelectedHostSelectorEntry(HostSelectorEntry());
  HostSelectorEntry entry;
  ASSERT_TRUE(Manager().LoadSelectedRelay(entry, kGatherUrl));
  EXPECT_EQ(entry, SomeRelay());
}

// 912 characters are the longest name that can be stored. One more stores an empty value instead
// of a shortened relay, which also replaces the relay stored by the pass before, and a load then
// fails.
TEST_F(ConnectionStateTest, ARelayNameTooLongForTheStoredFormStoresNoRelay) {
  for (std::size_t length : {912, 913}) {
    HostSelectorEntry relay = SomeRelay();
    relay.m_name = std::string(length, 'r').c_str();
    SetSelectedHostSelectorEntry(relay);
    Manager().SaveSelectedRelay(kGatherUrl);
    HostSelectorEntry entry;
    EXPECT_EQ(Manager().LoadSelectedRelay(entry, kGatherUrl), length == 912) << length;
    EXPECT_EQ(entry.m_name.GetLength(), length == 912 ? 912u : 0u);
    // "<absent>" is not empty, so this asks for a value that is present and empty.
    EXPECT_EQ(StoredState("HostSelector").empty(), length == 913);
  }
}

// The stored URL must equal the asked one exactly, letter case included, and an empty URL matches
// nothing, not even an empty one. The damaged row cuts 12 characters, which is the last gateway,
// 0x0A000001, as %0a%00%00%01: the count still says 2 but one gateway follows.
TEST_F(ConnectionStateTest, AStoredRelayIsReadOnlyForItsOwnGatherUrl) {
  SetSelectedHostSelectorEntry(SomeRelay());
  Manager().SaveSelectedRelay(kGatherUrl);
  const std::string good = StoredState("HostSelector");
  const std::string longUrl(2048, 'h');
  struct Row {
    const char* what;
    std::string hostSelector;  // "<absent>" removes it
    std::string gatherUrl;
    const char* askedUrl;
    bool loaded;
  };
  const Row rows[] = {
      {"as stored", good, kGatherUrl, kGatherUrl, true},
      {"another gather URL", good, kGatherUrl, "http://other.example.com/divadevovo", false},
      {"another letter case", good, kGatherUrl, "HTTP://relay.example.com:52311/cgi-bin/rovuvever/divadevovo", false},
      {"empty stored gather URL", good, "", "", false},
      {"no stored gather URL", good, "<absent>", kGatherUrl, false},
      {"no stored relay", "<absent>", kGatherUrl, kGatherUrl, false},
      {"stored relay too long", std::string(2048, 'a'), kGatherUrl, kGatherUrl, false},
      {"stored gather URL too long", good, longUrl, longUrl.c_str(), false},
      {"damaged stored relay", good.substr(0, good.size() - 12), kGatherUrl, kGatherUrl, false},
      {"empty stored relay", "", kGatherUrl, kGatherUrl, false},
  };
  for (const Row& row : rows) {
    // Both values are written or removed for every row, so a row does not depend on what the one
    // before it left. The pair holds references into row, which outlives the loop.
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"HostSelector", row.hostSelector},
                                      {"GatherUrl", row.gatherUrl}}) {
      if (value == "<absent>") {
        DeleteRegString(0, kState, name);
      } else {
        ASSERT_TRUE(SetRegString(0, kState, name, value.c_str()));
      }
    }
    HostSelectorEntry entry;
    // A marker that must survive a refused load: the entry may be filled only when the whole relay
    // was accepted.
    entry.m_name = "untouched";
    EXPECT_EQ(Manager().LoadSelectedRelay(entry, row.askedUrl), row.loaded) << row.what;
    EXPECT_STREQ(entry.m_name.Text(), row.loaded ? "relay.example.com" : "untouched") << row.what;
  }
}

// The stored time is a minute old and the relay matches the gather URL, so start-up answers false,
// no selection needed, and the stored relay becomes both the selected and the previous one.
TEST_F(ConnectionStateTest, StartUpTakesTheStoredTimeAndRelay) {
  SetSelectedHostSelectorEntry(SomeRelay());
  Manager().SaveSelectedRelay(kGatherUrl);
  SetSelectedHostSelectorEntry(HostSelectorEntry());
  ASSERT_TRUE(OptionsManager::The().SetLastRelaySelectTime(Time(-60)));
  Manager().InitIPAddressList();
  EXPECT_FALSE(Manager().InitLastRelaySelectTime(m_siteFolder, kGatherUrl));
  EXPECT_EQ(SelectedHostSelectorEntry(), SomeRelay());
  EXPECT_EQ(PreviousHostSelectorEntry(), SomeRelay());
}

// The relay was saved for another gather URL and cannot be used. Start-up answers true, a
// selection is needed, and also empties the relay that was still selected in memory.
TEST_F(ConnectionStateTest, StartUpWithoutStoredStateSelectsARelay) {
  SetSelectedHostSelectorEntry(SomeRelay());
  Manager().SaveSelectedRelay("http://old.example.com/divadevovo");
  Manager().InitIPAddressList();
  EXPECT_TRUE(Manager().InitLastRelaySelectTime(m_siteFolder, kGatherUrl));
  EXPECT_EQ(SelectedHostSelectorEntry(), HostSelectorEntry());
}

// Forgetting writes empty strings and a zero time instead of removing the values.
TEST_F(ConnectionStateTest, AClientResetForgetsTheStoredRelay) {
  SetSelectedHostSelectorEntry(SomeRelay());
  Manager().RelaySelected(kGatherUrl);
  Manager().ClearSelectedRelay();
  EXPECT_EQ(StoredState("HostSelector"), "");
  EXPECT_EQ(StoredState("GatherUrl"), "");
  // Starts as nonzero, so the zero compared below was read from the store.
  Instant stored(5);
  ASSERT_TRUE(OptionsManager::The().GetLastRelaySelectTime(stored));
  EXPECT_EQ(stored, Instant());
  HostSelectorEntry entry;
  EXPECT_FALSE(Manager().LoadSelectedRelay(entry, kGatherUrl));
}

// What a connection event asked of the other components.
struct Triggered {
  bool forceRegister;
  bool relayRetry;
  std::uint32_t polls;
  bool gather;
  bool report;
  bool downloads;
};

// The flags were cleared in SetUp, but the failed poll count is not, so the caller passes the
// count from before the event and gets the growth.
Triggered Observe(std::uint32_t pollsBefore) {
  return {ControlManagerTestAccess::ForceRegisterSet(),
          RelaySelector::The().GetForceRetry(),
          CommandPollingManager::The().FailedPollCount() - pollsBefore,
          GatherManager::The().GetGatherNow(),
          ReportManager::The().GetForceReport(),
          ActionManager::The().GetConnectionEvent()};
}

TEST_F(ConnectionStateTest, WithoutTriggersAConnectionEventOnlyWritesItsDebugLine) {
  testsupport::TempDir logs;
  const std::string log = logs.File("debug.log");
  Setting("_KLDClient_EMsg_Detail", "100");
  Setting("_KLDClient_EMsg_File", log.c_str());
  EMsg::SetLogDetail();
  // An unregistered agent is the one that a connection event can make register, so a force flag
  // that stays clear here is due to the triggers being off.
  ControlManagerTestAccess::SetUnregistered(true);
  const std::uint32_t polls = CommandPollingManager::The().FailedPollCount();
  Manager().TriggerConnectionEvent(m_auth);
  // Switches the log off again before the temporary folder goes away; SetLogDetail is what makes
  // the changed setting take effect.
  Setting("_KLDClient_EMsg_Detail", "0");
  EMsg::SetLogDetail();

  const std::string text = testsupport::ReadFile(log);
  const std::string line = "Client detected possible network connection event.\n";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // The text must be longer than the message, so something precedes it on the line; what that is,
  // is not checked.
  EXPECT_TRUE(text.size() > line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0) << text;
  const Triggered seen = Observe(polls);
  EXPECT_FALSE(seen.forceRegister);
  EXPECT_FALSE(seen.relayRetry);
  EXPECT_EQ(seen.polls, 0u);
  EXPECT_FALSE(seen.gather);
  EXPECT_FALSE(seen.report);
  EXPECT_FALSE(seen.downloads);
}

// At 30 s nothing is due, since an unregistered agent does not follow the registration interval.
// The event alone changes the answer, with the clock standing still.
TEST_F(ConnectionStateTest, WithTriggersAnUnregisteredAgentRegistersInTheNextPass) {
  Setting("_KLDClient_Comm_EnableConnectionTriggers", "1");
  EXPECT_TRUE(Manager().GetConnectionTriggersEnabled());
  RegisterNow();
  Manager().RunUnregistered(true);
  At(30);
  EXPECT_FALSE(NeedToRegister());
  const std::uint32_t polls = CommandPollingManager::The().FailedPollCount();
  Manager().TriggerConnectionEvent(m_auth);
  const Triggered seen = Observe(polls);
  EXPECT_TRUE(seen.forceRegister);
  EXPECT_TRUE(seen.relayRetry);
  EXPECT_EQ(seen.polls, 1u);
  EXPECT_TRUE(seen.gather);
  EXPECT_TRUE(seen.report);
  EXPECT_TRUE(seen.downloads);
  EXPECT_TRUE(NeedToRegister());
}

// An absent setting counts as connected and the first look is no change, so the count stays 0
// until the fifth step turns 0 into 1. Staying at 1 or going back to 0 adds nothing, and the next
// 0 to 1 makes it 2.
TEST_F(ConnectionStateTest, TheConnectedSettingRunsTheEventOnlyFromFalseToTrue) {
  Setting("_KLDClient_Comm_EnableConnectionTriggers", "1");
  struct Step {
    const char* stored;  // null: absent
    bool connected;
    std::uint32_t events;  // so far
  };
  const Step steps[] = {{nullptr, true, 0}, {"1", true, 0}, {"0", false, 0}, {"0", false, 0},
                        {"1", true, 1},     {"1", true, 1}, {"0", false, 1}, {"1", true, 2}};
  const std::uint32_t polls = CommandPollingManager::The().FailedPollCount();
  for (const Step& step : steps) {
    if (step.stored) {
      Setting("_KLDClient_Comm_ConnectedToKLDNetwork", step.stored);
    } else {
      DeleteRegString(0, "Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_Comm_ConnectedToKLDNetwork",
                      "value");
    }
    EXPECT_EQ(Manager().GetConnectedToKLDNetwork(m_auth), step.connected) << (step.stored ? step.stored : "absent");
    EXPECT_EQ(CommandPollingManager::The().FailedPollCount() - polls, step.events);
  }
  // A change made here is stored.
  Manager().SetConnectedToKLDNetwork(false, m_auth);
  bool stored = true;
  EXPECT_TRUE(GetSettingValueBoolean("_KLDClient_Comm_ConnectedToKLDNetwork", stored, true));
  EXPECT_FALSE(stored);
  EXPECT_EQ(CommandPollingManager::The().FailedPollCount() - polls, 2u);
}

// The selection was made at 0, so the new interval of 10 s has long passed by 60. It still has no
// effect there because the settings are read again only after more than a minute; at 61 they are,
// and the selection is due at once.
TEST_F(ConnectionStateTest, ChangedRelaySelectSettingsReachTheTimerWithinAMinute) {
  Setting("_KLDClient_RelaySelect_IntervalSeconds", "86400");
  RegisterNow();  // the timer is made now; the next selection is a day away
  EXPECT_FALSE(Manager().NeedToRelaySelect());
  Setting("_KLDClient_RelaySelect_IntervalSeconds", "10");
  At(60);
  EXPECT_FALSE(Manager().NeedToRelaySelect()) << "read again sooner than a minute after the last look";
  At(61);
  EXPECT_TRUE(Manager().NeedToRelaySelect()) << "the new interval was not taken up";
}

TEST_F(ConnectionStateTest, AClearedRelayMakesASelectionDueAtOnce) {
  Manager().ClearSelectedRelay();  // a run that has not selected yet
  EXPECT_TRUE(Manager().NeedToRelaySelect());

  // A run that selected a relay and then forgot it: the next start selects.
  NewRun();
  SetSelectedHostSelectorEntry(SomeRelay());
  RegisterNow();
  At(30);
  EXPECT_FALSE(Manager().NeedToRelaySelect());
  Manager().ClearSelectedRelay();
  // A new run has only the store to go by, so this shows that the clearing reached it and not just
  // the memory of the old run.
  NewRun();
  At(60);
  Manager().InitIPAddressList();
  EXPECT_TRUE(Manager().InitLastRelaySelectTime(m_siteFolder, kGatherUrl));
  EXPECT_EQ(SelectedHostSelectorEntry(), HostSelectorEntry());
}

// The port is taken on the loopback address, so the listener cannot open it
// on every address: listening is on all the same.
TEST_F(ConnectionStateTest, ListeningSwitchedOnIsOnEvenWithoutASocket) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  // Port 0 lets the kernel choose a free port, and getsockname then tells which one it was.
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length), 0);
  ASSERT_TRUE(OptionsManager::The().SetListenPort(ntohs(local.sin_port)));

  Setting("_KLDClient_Comm_ListenEnable", "1");
  Manager().ListenForCommands();
  EXPECT_TRUE(ControlManagerTestAccess::Listening());
  Setting("_KLDClient_Comm_ListenEnable", "0");
  Manager().ListenForCommands();
  EXPECT_FALSE(ControlManagerTestAccess::Listening());
  ::close(taken);
}

// The listener is opened behind the settings' back, and ListenForCommands must bring it in line
// with them. The datagram goes out after that, so a socket left open would deliver it as a pending
// command.
TEST_F(ConnectionStateTest, ListeningSwitchedOffClosesTheListener) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  Manager().ListenForCommands();  // listening is off in the settings
  testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(1, 7, 0));
  EXPECT_FALSE(TVListener::The().GetPendingMessage(nullptr));
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::None);
}

// Runs step in a forked child with a network of its own (a new user and
// network namespace, its loopback up), so that the listener may open a port
// on every address there; the child's exit code: 0 when step held, 77 when
// no namespace could be made.
int InOwnNetwork(int (*step)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The new user namespace is what lets an ordinary user make a network namespace. The call
    // needs a process with a single thread, which a forked child is.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (control < 0 || ::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) ::_exit(77);
    ::_exit(step());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The zeroed address means every local address, so a socket bound to this port on any of them
// makes the bind fail. The probe is closed again at once and does not hold the port itself.
bool PortFree(unsigned short port) {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const bool free = ::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  ::close(probe);
  return free;
}

// Registration opens the listener and start-up opens it again: a command
// that came between the two is taken after the second; a changed port
// closes the old socket.
TEST_F(ConnectionStateTest, ListeningAgainOnTheSamePortKeepsAQueuedCommand) {
  // Stored before the fork, so the child starts with listening switched on.
  Setting("_KLDClient_Comm_ListenEnable", "1");
  const int result = InOwnNetwork([]() -> int {
    if (!OptionsManager::The().SetListenPort(6603)) return 1;
    ControlManager& manager = ControlManager::The();
    manager.Registered();
    testsupport::SendUdpToLoopback(6603, runstate::CommandDatagram(41, 6, 0));
    manager.ListenForCommands();
    // A second socket opened for the same port would have lost the datagram waiting in the first,
    // so getting the command, id 6, shows that the socket was kept.
    if (manager.GetPendingCommand().m_id != CommandId::GatherNow) return 2;
    if (!OptionsManager::The().SetListenPort(6604)) return 3;
    manager.ListenForCommands();
    // Both halves of the port change are checked: 6603 was let go and 6604 is held. Each return
    // number names the step that failed.
    if (!PortFree(6603)) return 4;
    if (PortFree(6604)) return 5;
    return 0;
  });
  if (result == 77) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(result, 0);
}

}  // namespace
