// The operator list of an action site's masthead, and the URLs of the
// operator and custom sites derived from the action site's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AddSite.h"
#include "MastheadOperatorSet.h"
#include "TestSupport.h"

namespace {

std::string Text(const URL& url) {
  const ConstData text = url.TextWithFragment();
  return std::string(text.Chars(), text.Length());
}

URL Url(const std::string& text) { return URL(ConstData(text.data(), text.size())); }

// "ERROR name" for a throw, else the URL.
std::string Custom(const std::string& base, const char* tag) {
  // Turning the two refusals into names lets one table column hold URLs and errors alike. Another
  // exception type is not caught here and fails the test.
  try {
    return Text(BuildCustomSiteGatherURL(Url(base), tag));
  } catch (const BadDivadevovoURL&) {
    return "BadDivadevovoURL";
  } catch (const BadSiteTag&) {
    return "BadSiteTag";
  }
}

TEST(AddSiteTest, CustomSiteURLsAndTheTagsRefused) {
  const std::string base = "http://relay.example:52311/cgi-bin/divadevovo";
  // The tag stays a plain pointer so that a row can pass null; the base is a string because one
  // row appends a character to it. The slash is what makes "CustomSite_/../x" climb, and it is
  // refused, while "CustomSite_.." has none and passes as one name.
  struct Row {
    const char* name;
    std::string base;
    const char* tag;
    std::string expected;
  } rows[] = {
      {"lab", base, "CustomSite_Lab", "http://relay.example:52311/cgi-bin/CustomSite_Lab"},
      {"upper-case action URL, tag keeps its case", "http://relay.example/cgi-bin/DIVADEVOVO", "CustomSite_Lab",
       "http://relay.example/cgi-bin/CustomSite_Lab"},
      {"prefix in another case", base, "customsite_x", "http://relay.example:52311/cgi-bin/customsite_x"},
      {"the whole printable range", base, "CustomSite_!\"$%&'()+,-.;=@[]^_`{}~",
       "http://relay.example:52311/cgi-bin/CustomSite_!\"$%&'()+,-.;=@[]^_`{}~"},
      {"one more character after divadevovo", base + "x", "CustomSite_Lab", "BadDivadevovoURL"},
      {"no slash before divadevovo", "http://relay.example/cgi-binDIVADEVOVO", "CustomSite_Lab", "BadDivadevovoURL"},
      {"shorter than divadevovo", "divadevovo", "CustomSite_Lab", "BadDivadevovoURL"},
      {"null tag", base, nullptr, "BadSiteTag"},
      {"no prefix", base, "Lab", "BadSiteTag"},
      {"the prefix alone is a tag", base, "CustomSite_", "http://relay.example:52311/cgi-bin/CustomSite_"},
      {"shorter than the prefix", base, "CustomSite", "BadSiteTag"},
      {"climbs out of the data folder", base, "CustomSite_/../x", "BadSiteTag"},
      {"dot dot alone stays a name", base, "CustomSite_..", "http://relay.example:52311/cgi-bin/CustomSite_.."},
      {"blank", base, "CustomSite_a b", "BadSiteTag"},
      {"tab", base, "CustomSite_a\tb", "BadSiteTag"},
      {"DEL", base, "CustomSite_a\x7f", "BadSiteTag"},
      {"high byte", base, "CustomSite_\xc3\xa9", "BadSiteTag"},
      {"query", base, "CustomSite_a?b=1", "BadSiteTag"},
      {"fragment", base, "CustomSite_a#b", "BadSiteTag"},
      {"backslash", base, "CustomSite_a\\b", "BadSiteTag"},
      {"colon", base, "CustomSite_a:b", "BadSiteTag"},
      {"star", base, "CustomSite_a*", "BadSiteTag"},
      {"angle brackets", base, "CustomSite_<a>", "BadSiteTag"},
      {"bar", base, "CustomSite_a|b", "BadSiteTag"},
  };
  // In the accepted rows the last part of the path, divadevovo in either case, gives way to the
  // tag, while host, port and folder stay as they were. The row name is printed on a mismatch,
  // since many rows share the result BadSiteTag.
  for (const Row& row : rows) {
    EXPECT_EQ(Custom(row.base, row.tag), row.expected) << row.name;
  }
  // A NUL inside the tag's bytes is refused where the whole tag is seen.
  EXPECT_FALSE(IsValidCustomSiteTag(ConstData("CustomSite_a\0b", 14)));
  // The same characters without the NUL pass, so the NUL is what the check above turns on. The
  // length is given by hand there because a plain C string would end at it.
  EXPECT_TRUE(IsValidCustomSiteTag(ConstData("CustomSite_ab", 13)));
}

// The number follows opsite in decimal without padding, up to 2147483647. The match on divadevovo
// ignores case but must reach the end of the URL: one trailing slash is enough for a throw.
TEST(AddSiteTest, OperatorSiteURLs) {
  EXPECT_EQ(Text(BuildOperatorGatherURL(Url("http://relay.example/cgi-bin/divadevovo"), 17)),
            "http://relay.example/cgi-bin/opsite17");
  EXPECT_EQ(Text(BuildOperatorGatherURL(Url("http://relay.example/DivadeVovo"), 2147483647)),
            "http://relay.example/opsite2147483647");
  EXPECT_THROW(BuildOperatorGatherURL(Url("http://relay.example/divadevovo/"), 1), BadDivadevovoURL);
}

// seq|cn|type|dbname|actions|dbis per operator, values in hex.
std::string Listing(const MastheadOperatorSet& set) {
  // The python script further down prints its operators in this same format, and the two are
  // compared as text, so a change to the format must be made in both places.
  std::ostringstream out;
  for (unsigned long i = 0; i < set.Count(); ++i) {
    const MastheadOperator& op = set.Operator(i);
    // Hex keeps a line end or a bar inside a value from breaking the one-line format. The length
    // is passed along so that a zero byte, as from %00, doesn't cut the value short.
    auto hex = [](const Stringy& s) { return testsupport::Hex(std::string(s.Text(), s.GetLength())); };
    out << op.seq << "|" << hex(op.cn) << "|" << hex(op.type) << "|" << hex(op.dbname) << "|" << op.actionsEnabled
        << "|" << op.dbis << "\n";
  }
  return out.str();
}

bool Load(MastheadOperatorSet& set, const std::string& text, bool decode = true) {
  return set.LoadMastheadOperatorSet(text.data(), text.size(), decode);
}

// A key is looked for with its leading colon and its value runs to the next colon, so one colon
// both ends a value and begins the next key. The text therefore needs a colon at each end.
const char kBob[] = ":seq=5:cn=Bob Smith:type=Operator:dbname=bob:actions=Enable:dbis=true:";

// Leaves out dbis, which is optional and then counts as false. The other five keys are required,
// and an empty or unclosed value drops the whole line.
std::string Line(const std::string& seq, const std::string& dbname = "bob", const std::string& actions = "Enable") {
  return ":seq=" + seq + ":cn=Bob:type=Operator:dbname=" + dbname + ":actions=" + actions + ":";
}

TEST(OperatorSetTest, ListsAndTheirOperators) {
  // The last two fields are actionsEnabled and dbis, both printed as 1. The row with dbis=TRUE
  // expects this same text, so the case of that value doesn't matter.
  const std::string one = std::string("5|") + testsupport::Hex("Bob Smith") + "|" + testsupport::Hex("Operator") + "|" +
                          testsupport::Hex("bob") + "|1|1\n";
  struct Row {
    const char* name;
    std::string text;
    // Separate from the operators because a bad line is dropped without failing the load: seq 0 or
    // 3000000000 gives true and an empty list. A false comes from the head of the text, such as
    // another version or a blank where the line end belongs.
    bool loaded;
    std::string operators;  // a seq list, or the full listing for "one"
  } rows[] = {
      {"null-like empty", "", false, ""},
      {"the tag alone", "version=2\n", false, ""},
      {"the tag, a line end and one byte", "version=2\n\n\n", true, ""},
      {"a blank after the tag", std::string("version=2 ") + kBob, false, ""},
      {"another version", std::string("version=3\n") + kBob, false, ""},
      {"one operator", std::string("version=2\n") + kBob, true, "one"},
      {"values in any order", "version=2\n:dbis=TRUE:dbname=bob:actions=Enable:type=Operator:cn=Bob Smith:seq=5:",
       true, "one"},
      {"seq 0", "version=2\n" + Line("0"), true, ""},
      {"negative seq", "version=2\n" + Line("-5"), true, ""},
      {"seq 3000000000", "version=2\n" + Line("3000000000"), true, ""},
      {"the highest seq", "version=2\n" + Line("2147483647"), true, "2147483647"},
      {"blanks inside seq", "version=2\n" + Line(" 1 2 "), true, "12"},
      {"a tab inside seq", "version=2\n" + Line("1\t2"), true, ""},
      {"empty actions", "version=2\n" + Line("5", "bob", ""), true, ""},
      {"no closing colon on the line", "version=2\n:seq=5:cn=Bob:type=Operator:dbname=bob:actions=Enable\n:x:", true, ""},
      {"CR lines, white space skipped", "version=2\r\n\t " + Line("1") + "\r\n\r\n  " + Line("2") + "\r" + Line("3"),
       true, "1,2,3"},
      {"LF lines where no CR follows", "version=2\n" + Line("1") + "\n" + Line("2"), true, "1,2"},
      {"a CR later makes the LF part of the line", "version=2\n" + Line("1") + "\n" + Line("2") + "\r" + Line("3"), true,
       "1,3"},
      {"a bad percent escape", "version=2\n" + Line("4", "b%6") + "\n" + Line("5", "b%zzb"), true, ""},
      {"duplicates kept", "version=2\n" + Line("7") + "\n" + Line("8"), true, "7,8"},
  };
  for (const Row& row : rows) {
    MastheadOperatorSet set;
    EXPECT_EQ(Load(set, row.text), row.loaded) << row.name;
    if (row.operators == "one") {
      EXPECT_EQ(Listing(set), one) << row.name;
      continue;
    }
    std::string seqs;
    // Joins the numbers in list order, so a row checks the order as well as which operators were
    // kept: two good lines numbered 7 and 8 give "7,8" though both have the dbname bob.
    for (unsigned long i = 0; i < set.Count(); ++i) seqs += (i ? "," : "") + std::to_string(set.Operator(i).seq);
    EXPECT_EQ(seqs, row.operators) << row.name;
  }
  MastheadOperatorSet set;
  // A null pointer is refused even when the length given with it is long enough for a list.
  EXPECT_FALSE(set.LoadMastheadOperatorSet(nullptr, 20, true));
}

TEST(OperatorSetTest, PercentEscapesLookupsAndComparison) {
  MastheadOperatorSet set;
  // %6F is o and %4f is O, so the names become bob and BOB: hex digits are taken in either case,
  // and the two names differ in case alone, which the lookups below depend on.
  ASSERT_TRUE(Load(set, "version=2\n" + Line("5", "b%6Fb") + "\n" + Line("6", "B%4fB", "Disable") + "\n"));
  ASSERT_EQ(set.Count(), 2u);
  EXPECT_EQ(std::string(set.Operator(0).dbname.Text()), "bob");
  EXPECT_EQ(std::string(set.Operator(1).dbname.Text()), "BOB");
  EXPECT_FALSE(set.Operator(1).actionsEnabled);
  // Lookups ignore case and give the first; a miss gives the stand-in.
  EXPECT_EQ(set.FindOperator(Stringy("BoB")).seq, 5u);
  EXPECT_EQ(set.FindOperator(6ul).dbname, Stringy("BOB"));
  // Compares addresses: a miss returns a reference to the one shared AnyAdminOperator, so a caller
  // can recognise it without looking at the fields.
  EXPECT_EQ(&set.FindOperator(Stringy("ann")), &MastheadOperator::AnyAdminOperator);
  EXPECT_EQ(&set.FindOperator(9ul), &MastheadOperator::AnyAdminOperator);
  EXPECT_EQ(MastheadOperator::AnyAdminOperator.type, Stringy("Administrator"));
  EXPECT_TRUE(set.ContainsOperator(Stringy("BOB")));
  // The whole name has to match; a prefix such as bo is not enough.
  EXPECT_FALSE(set.ContainsOperator(Stringy("bo")));
  // With two operators the valid indexes are 0 and 1, so the count itself is the first one
  // refused.
  EXPECT_THROW(set.Operator(2), BadOperatorIndex);

  // Without decoding the escape stays as written.
  MastheadOperatorSet raw;
  ASSERT_TRUE(Load(raw, "version=2\n" + Line("5", "b%6Fb"), false));
  EXPECT_EQ(std::string(raw.Operator(0).dbname.Text()), "b%6Fb");

  // Equal ignores dbis and the case of dbname, not the rest.
  MastheadOperatorSet copy;
  copy = set;
  EXPECT_TRUE(copy == set);
  MastheadOperatorSet other;
  // Both names are in the opposite case to those in set, and operator 5 has dbis switched on.
  // These are the differences that equality is meant to overlook.
  ASSERT_TRUE(Load(other, "version=2\n" + Line("5", "BOB") + ":dbis=true:\n" + Line("6", "bob", "Disable") + "\n"));
  EXPECT_TRUE(other == set);
  ASSERT_TRUE(Load(other, "version=2\n" + Line("6", "bob", "Disable") + "\n" + Line("5", "BOB") + "\n"));
  EXPECT_FALSE(other == set);  // the order counts
  MastheadOperator a = set.Operator(0), b = set.Operator(0);
  // With all else equal, a disabled operator sorts before an enabled one.
  b.actionsEnabled = false;
  EXPECT_TRUE(b < a);
  // Now actionsEnabled is put back and seq alone differs, 4 against 5, so each field is tested on
  // its own.
  b.seq = 4;
  b.actionsEnabled = true;
  EXPECT_TRUE(b < a);
  // An ordering used for sorting must never put an element before itself.
  EXPECT_FALSE(a < a);
}

// The same rules written once more in python, on random lists made of
// the pieces that matter.
const char kPythonParser[] = R"PY(
import random, sys
rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 25)
KEYS = [':seq=', ':cn=', ':type=', ':dbname=', ':actions=', ':dbis=']
PIECES = ['5', ' 7', '0', '-1', '3000000000', '2147483647', '2147483648', 'bob', 'B%6fB', '%4', '%zz', 'Enable',
          'Disable', 'true', 'TRUE', '', ':', ' ', '\t', '\r', '\n', '\r\n', 'x y', '%3A', '%00']

def text():
    out = 'version=2' + rng.choice(['\n', '\r', '\r\n', ' ', '']) if rng.random() < 0.95 else 'version=3\n'
    for _ in range(rng.randint(0, 6)):
        if rng.random() < 0.6:
            # A line of every key, the values mostly sound.
            keys = KEYS[:]
            rng.shuffle(keys)
            for key in keys:
                out += key + (rng.choice(PIECES) if rng.random() < 0.2 else rng.choice(['Bob', 'x', 'Enable', '12'])) + ':'
        else:
            for _ in range(rng.randint(0, 8)):
                out += rng.choice(KEYS) if rng.random() < 0.5 else rng.choice(PIECES)
        out += rng.choice(['\n', '\r', '\r\n', ':', ''])
    return out.encode('latin-1')

def decode(v):
    out, i = b'', 0
    while i < len(v):
        if v[i:i+1] == b'%':
            h = v[i+1:i+3]
            if len(h) < 2 or any(c not in b'0123456789abcdefABCDEF' for c in h):
                return None
            out += bytes([int(h, 16)]); i += 3
        else:
            out += v[i:i+1]; i += 1
    return out

def value(line, key):
    k = line.find(key.encode())
    if k < 0: return None
    start = k + len(key)
    c = line.find(b':', start)
    if c < 0: return None
    return decode(line[start:c])

def seqnum(v):
    n = 0
    for ch in v:
        if ch == 32: continue
        if not 48 <= ch <= 57: return 0
        n = n * 10 + ch - 48
        if n > 2147483647: return 0
    return n

def parse(t):
    if len(t) <= 11 or not t.startswith(b'version=2') or t[9:10] not in (b'\r', b'\n'):
        return None
    ops, p = [], 9
    while p < len(t):
        while p < len(t) and t[p:p+1] in b' \t\r\n': p += 1
        if p == len(t): break
        e = t.find(b'\r', p)
        if e < 0: e = t.find(b'\n', p)
        if e < 0: e = len(t)
        line, p = t[p:e], e
        v = [value(line, k) for k in KEYS[:5]]
        if any(x is None for x in v): continue
        n = seqnum(v[0])
        if n == 0 or not all(v[1:5]): continue
        d = value(line, ':dbis=')
        ops.append('%d|%s|%s|%s|%d|%d\n' % (n, v[1].hex(), v[2].hex(), v[3].hex(), v[4] == b'Enable',
                                            d is not None and d.lower() == b'true'))
    return ops

for _ in range(400):
    t = text()
    ops = parse(t)
    print(t.hex())
    print('-' if ops is None else str(len(ops)))
    for o in ops or []: sys.stdout.write(o)
)PY";

TEST(OperatorSetTest, AgreesWithPythonOnRandomLists) {
  // For each list the script prints the text in hex, then a count, or "-" if the list is refused,
  // then that many operator lines. Without an argument it seeds its generator with 25, so that a
  // run can be repeated.
  std::istringstream out(testsupport::RunPython(kPythonParser));
  std::string hex, count;
  int cases = 0, loaded = 0, operators = 0;
  while (std::getline(out, hex) && std::getline(out, count)) {
    std::string text;
    // Two hex digits make one byte, "0a" becoming 10. The lists hold CR, LF and perhaps zero
    // bytes, which could not travel as plain lines.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string expected;
    // A refused list has no operator lines after it. Taking "-" as 0 keeps the reading in step
    // with the script's output.
    const int n = count == "-" ? 0 : std::stoi(count);
    for (int i = 0; i < n; ++i) {
      std::string line;
      std::getline(out, line);
      // getline removes the line end, and Listing writes one after each operator, so it is put
      // back.
      expected += line + "\n";
    }
    MastheadOperatorSet set;
    const bool ok = Load(set, text);
    ++cases;
    loaded += ok;
    operators += static_cast<int>(set.Count());
    EXPECT_EQ(ok, count != "-") << hex;
    // For a refused list the expected text is empty, so this also checks that a failed load leaves
    // no operators behind. The hex of the list is printed so that a mismatch can be replayed.
    EXPECT_EQ(Listing(set), expected) << hex;
  }
  // If the script stopped early, the loop would just run fewer times and find nothing wrong; the
  // count catches that.
  EXPECT_EQ(cases, 400);
  // The random lists reach both outcomes and real operators.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(operators, 20);
}

}  // namespace
