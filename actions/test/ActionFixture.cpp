/*
 * Builds action and group messages by handing JSON to python scripts, and puts such messages into
 * a content file that the advice list and the notation file know about. ActionContentFile's
 * constructors all lead to one Enter, which writes the bytes first and then registers each entry.
 * The two readers go the other way and let python's struct module decode stored state or an engine
 * record, so the layout is checked apart from the C++ code. A failed python run in the message
 * builders or ReadRecord is reported as a test failure, but the function still returns.
 */
#include "ActionFixture.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "TestRelay.h"

namespace actiontest {

using testsupport::JsonText;

std::string MakeActionMessage(const ActionMessage& message) {
  std::string json =
      "{\"text\": " + JsonText(message.text) + ", \"subject\": " + JsonText(message.subject) + ", \"fields\": [";
  for (std::size_t i = 0; i < message.fields.size(); ++i) {
    if (i) json += ", ";
    json += "[" + JsonText(message.fields[i].first) + ", " + JsonText(message.fields[i].second) + "]";
  }
  json += "], \"script\": " + JsonText(message.script);
  // Pasted in raw, unlike the other values, so it must be whole JSON members without a leading
  // comma.
  if (!message.extraJson.empty()) json += ", " + message.extraJson;
  json += "}";
  testsupport::CommandResult made =
      testsupport::RunCommand("python3 " KLD_TEST_DATA_DIR "/action_message.py", json);
  EXPECT_EQ(made.status, 0) << json;
  return made.out;
}

std::string MakeGroupMessage(const GroupMessage& group, std::vector<Range<unsigned long>>& memberRanges) {
  std::string json = "{\"fields\": [";
  for (std::size_t i = 0; i < group.fields.size(); ++i) {
    if (i) json += ", ";
    json += "[" + JsonText(group.fields[i].first) + ", " + JsonText(group.fields[i].second) + "]";
  }
  json += "], \"members\": [";
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    if (i) json += ", ";
    json += JsonText(group.members[i]);
  }
  json += "]}";
  testsupport::CommandResult made = testsupport::RunCommand("python3 " KLD_TEST_DATA_DIR "/action_group.py", json);
  EXPECT_EQ(made.status, 0) << json;
  const std::size_t end = made.out.find('\n');
  memberRanges.clear();
  // Without a first line there is nothing to split: the caller gets no ranges and an empty
  // message.
  if (end == std::string::npos) return std::string();
  // The first line: [[start, end], ...].
  const std::string line = made.out.substr(0, end);
  unsigned long first = 0, last = 0;
  // For [[10, 50], [50, 90]] the scan skips "[[", reads 10 and 50, then moves past the "]" and
  // reads 50 and 90 from the rest. Only "]" is left after that, so fewer than two numbers are read
  // and the loop ends.
  for (const char* p = line.c_str(); p && std::sscanf(p, "%*[^0-9]%lu, %lu", &first, &last) == 2;) {
    memberRanges.push_back({first, last});
    p = std::strchr(p + 1, ']');
    if (p) ++p;
  }
  return made.out.substr(end + 1);
}

void MakeActionSite(Site& site) {
  site.SetMasterActionType();
  site.SetActionSite(true);
}

ActionContentFile::ActionContentFile(Site& site, const std::vector<std::string>& messages,
                                     const std::vector<std::uint32_t>& ids, MessageFlags flags, const std::string& name)
    : m_path(std::string(site.GetFolder().FullPathName()) + "/" + name) {
  std::string text;
  std::vector<Range<unsigned long>> ranges;
  for (const std::string& message : messages) {
    const unsigned long start = text.size();
    text += message;
    // The end is exclusive and equals the next start: messages of 100 and 50 bytes get 0 to 100
    // and 100 to 150.
    ranges.push_back({start, static_cast<unsigned long>(text.size())});
  }
  Enter(site, text, ranges, ids, flags);
}

ActionContentFile::ActionContentFile(Site& site, const std::string& bytes,
                                     const std::vector<Range<unsigned long>>& ranges,
                                     const std::vector<std::uint32_t>& ids, MessageFlags flags, const std::string& name)
    : m_path(std::string(site.GetFolder().FullPathName()) + "/" + name) {
  Enter(site, bytes, ranges, ids, flags);
}

ActionContentFile::ActionContentFile(Site& site, const std::string& bytes, const std::vector<Entry>& entries,
                                     const std::string& name)
    : m_path(std::string(site.GetFolder().FullPathName()) + "/" + name) {
  Enter(site, bytes, entries);
}

void ActionContentFile::Enter(Site& site, const std::string& bytes, const std::vector<Range<unsigned long>>& ranges,
                              const std::vector<std::uint32_t>& ids, MessageFlags flags) {
  std::vector<Entry> entries;
  // ids is indexed without a check, so it needs an id for every range. The parent offset is 0 for
  // all of them.
  for (std::size_t i = 0; i < ranges.size(); ++i) entries.push_back(Entry{ranges[i], ids[i], flags, 0});
  Enter(site, bytes, entries);
}

void ActionContentFile::Enter(Site& site, const std::string& bytes, const std::vector<Entry>& entries) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // MessageFile is made.
  std::ofstream(m_path, std::ios::binary) << bytes;
  m_file = std::make_unique<MessageFile>(site, FileLocation(m_path.c_str()));
  m_file->SetFileMissing(false);
  AdviceList& list = AdviceList::TheAdviceList();
  // Taken before anything is added, so entry i of this file sits at m_first + i in the list.
  m_first = list.Count();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    PersistentMessageLocationData data;
    data.flags = entry.flags;
    // Offsets are stored in 32 bits, which limits the content file to less than 4 GB.
    data.rangeStart = static_cast<std::uint32_t>(entry.range.first);
    data.rangeEnd = static_cast<std::uint32_t>(entry.range.last);
    m_file->GetNotationFile().Write(Notation(entry.id, data), i);
    list.RestoreAdvice(*m_file, i, entry.range, entry.parentOffset, entry.flags, InspectionFingerprint(), entry.id,
                       false);
  }
}

StoredState ReadStoredState(const std::string& notationFile, unsigned long index) {
  // Records are 80 bytes and the state is the second half: index 2 is read from byte 200 to 240.
  // Numbers are big-endian; the first 18 bytes hold seven fields and the last 16 hold two more.
  const std::string script =
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()[80 * int(sys.argv[2]) + 40:][:40]\n"
      "f, c, runs, attempts, line, start, end_line = struct.unpack('>BBHHHqH', data[:18])\n"
      "end, dist = struct.unpack('>qq', data[24:40])\n"
      "print(f, c, runs, attempts, line, end_line, start, end, dist)\n";
  testsupport::WriteFile(notationFile + ".py", script);
  testsupport::CommandResult read =
      testsupport::RunCommand("python3 '" + notationFile + ".py' '" + notationFile + "' " + std::to_string(index));
  // Zeroed, so fields that could not be read stay 0.
  StoredState state{};
  // The order follows the script's print, which puts end_line before start, not the order on disk.
  std::sscanf(read.out.c_str(), "%d %d %d %d %d %d %lld %lld %lld", &state.flags, &state.code, &state.runs,
              &state.attempts, &state.line, &state.endLine, &state.start, &state.end, &state.distribution);
  std::remove((notationFile + ".py").c_str());
  return state;
}

ActionContentFile::~ActionContentFile() {
  // This call names no file, unlike the two below, so do not count on another content file's
  // entries after it. The caches need m_file, which is destroyed only after this body.
  AdviceList::ReleaseAll();
  MessageCache::TheMessageCache().ReleaseAll(*m_file);
  NotationCache::TheNotationCache().ReleaseAll(*m_file);
}

// The record's fields by the engine interface's offsets, as python reads
// the hex text the engine's word gave.
Fields ReadRecord(const std::string& hex) {
  // Each row gives a name, a struct code and a byte offset. Values are little-endian here, and the
  // gaps between rows are not read. A record that is not 104 bytes fails the assert and so the
  // status check.
  static const char* const kScript =
      "import struct, sys\n"
      "b = bytes.fromhex(sys.argv[1])\n"
      "assert len(b) == 104\n"
      "rows = [('relevant','B',0),('id','I',4),('first','q',8),('second','q',16),('group','B',24),\n"
      "        ('leader','B',25),('restart','B',26),('flag4','B',27),('hasResult','B',28),('code','B',29),\n"
      "        ('runs','H',30),('attempts','H',32),('line','H',34),('start','q',40),('endLine','H',48),\n"
      "        ('end','q',56),('latest','q',64),('pending','B',72),('member','I',76),('number','i',80),\n"
      "        ('active','B',84),('origin','I',88),('failed','B',92),('lookup','Q',96)]\n"
      "for name, kind, at in rows:\n"
      "    print(name, struct.unpack_from('<' + kind, b, at)[0])\n";
  testsupport::TempDir folder;
  const std::string script = folder.File("record.py");
  testsupport::WriteFile(script, kScript);
  // The hex text is not quoted, so it must hold no blanks: the script reads only its first
  // argument.
  testsupport::CommandResult read = testsupport::RunCommand("python3 '" + script + "' " + hex);
  EXPECT_EQ(read.status, 0) << read.out;
  Fields fields;
  std::istringstream lines(read.out);
  std::string name;
  long long value = 0;
  while (lines >> name >> value) fields[name] = value;
  return fields;
}

}  // namespace actiontest
