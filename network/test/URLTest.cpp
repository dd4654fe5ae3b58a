#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "URL.h"
#include "URLInfo.h"
#include "URLPath.h"

namespace {

std::string S(ConstData d) { return MakeString(d); }
std::string S(URLEncodedData d) { return MakeString(d.EncodedText()); }

// A part's text, "-" when the URL lacks it, "!" for a port that is no number.
std::string Field(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const InvalidPortNumber&) {
    return "!";
  } catch (const InvalidURLInfoUse&) {
    return "-";
  }
}

struct Pieces {
  std::string scheme, ssp, authority, userInfo, host, port, path, query, fragment;
  bool operator==(const Pieces& o) const {
    return scheme == o.scheme && ssp == o.ssp && authority == o.authority && userInfo == o.userInfo &&
           host == o.host && port == o.port && path == o.path && query == o.query && fragment == o.fragment;
  }
};

std::ostream& operator<<(std::ostream& os, const Pieces& p) {
  return os << "scheme=" << p.scheme << " ssp=" << p.ssp << " authority=" << p.authority << " userinfo=" << p.userInfo
            << " host=" << p.host << " port=" << p.port << " path=" << p.path << " query=" << p.query
            << " fragment=" << p.fragment;
}

Pieces Describe(const URLInfo& u) {
  Pieces p;
  p.scheme = Field([&] { return S(u.Scheme()); });
  p.ssp = u.IsOpaque() ? S(u.SchemeSpecificPart()) : "-";
  p.authority = Field([&] { return S(u.Authority()); });
  p.userInfo = Field([&] { return S(u.UserInfo()); });
  p.host = Field([&] { return S(u.Host()); });
  p.port = Field([&] { return std::to_string(u.Port()); });
  p.path = Field([&] { return S(u.Path().Text()); });
  p.query = Field([&] { return S(u.Query()); });
  p.fragment = Field([&] { return S(u.Fragment()); });
  return p;
}

TEST(URLInfo, ScansComponents) {
  struct Row {
    std::string text;
    Pieces parts;  // scheme, ssp, authority, userinfo, host, port, path, query, fragment
  } rows[] = {
      {"s://h:8/p", {"s", "-", "h:8", "-", "h", "8", "/p", "-", "-"}},
      {"//h/p", {"-", "-", "h", "-", "h", "-", "/p", "-", "-"}},
      {"a/b", {"-", "-", "-", "-", "-", "-", "a/b", "-", "-"}},
      {"mailto:x?y", {"mailto", "x?y", "-", "-", "-", "-", "-", "-", "-"}},
      {"s:?q", {"s", "?q", "-", "-", "-", "-", "-", "-", "-"}},
      {"a/b:c", {"a/b", "c", "-", "-", "-", "-", "-", "-", "-"}},
      {"", {"-", "-", "-", "-", "-", "-", "", "-", "-"}},
      {"s:///p", {"s", "-", "", "-", "", "-", "/p", "-", "-"}},
      {"s://h:/p", {"s", "-", "h:", "-", "h", "-", "/p", "-", "-"}},
      {"s://u:p@h:80/x", {"s", "-", "u:p@h:80", "u:p", "h", "80", "/x", "-", "-"}},
      {"s://h?q", {"s", "-", "h", "-", "h", "-", "-", "q", "-"}},
      {"s://h#f", {"s", "-", "h", "-", "h", "-", "-", "-", "f"}},
      {"s://h/p#f?:x", {"s", "-", "h", "-", "h", "-", "/p", "-", "f?:x"}},
      {"s://h/p?q:r/s@t#f", {"s", "-", "h", "-", "h", "-", "/p", "q:r/s@t", "f"}},
      {"s:/a/b:c", {"s", "-", "-", "-", "-", "-", "/a/b:c", "-", "-"}},
      {"s://h/a//b", {"s", "-", "h", "-", "h", "-", "/a//b", "-", "-"}},
      {"s://a@b@c/", {"s", "-", "a@b@c", "a@b", "c", "-", "/", "-", "-"}},
      {"s://u:p:q@h/", {"s", "-", "u:p:q@h", "u:p:q", "h", "-", "/", "-", "-"}},
      {"s://h:65536/", {"s", "-", "h:65536", "-", "h", "65536", "/", "-", "-"}},
      {"s://h:4294967295/", {"s", "-", "h:4294967295", "-", "h", "4294967295", "/", "-", "-"}},
      {"s://h:4294967296/", {"s", "-", "h:4294967296", "-", "h", "!", "/", "-", "-"}},
      {"s://h:8a/", {"s", "-", "h:8a", "-", "h", "!", "/", "-", "-"}},
      {"s://h:80:90/", {"s", "-", "h:80:90", "-", "h", "!", "/", "-", "-"}},
      {"s://[::1]:8080/x", {"s", "-", "[::1]:8080", "-", "[", "!", "/x", "-", "-"}},
      {"?q", {"-", "-", "-", "-", "-", "-", "", "q", "-"}},
      {"#f", {"-", "-", "-", "-", "-", "-", "", "-", "f"}},
      {"/a?b", {"-", "-", "-", "-", "-", "-", "/a", "b", "-"}},
      {"s://", {"s", "-", "", "-", "", "-", "-", "-", "-"}},
      {"s:", {"s", "", "-", "-", "-", "-", "-", "-", "-"}},
  };
  for (const Row& row : rows) EXPECT_EQ(Describe(URLInfo(ConstData(row.text))), row.parts) << row.text;
}

TEST(URLInfo, PresenceTests) {
  URLInfo opaque(ConstData("mailto:x"));
  EXPECT_TRUE(opaque.IsOpaque());
  EXPECT_TRUE(opaque.IsAbsolute());
  EXPECT_FALSE(opaque.HasPath());
  URLInfo relative(ConstData("a/b?c"));
  EXPECT_TRUE(relative.HasRelativePath());
  EXPECT_TRUE(relative.HasPath());
  EXPECT_FALSE(relative.IsAbsolute());
  URLInfo full(ConstData("s://h/p"));
  EXPECT_FALSE(full.IsOpaque());
  EXPECT_FALSE(full.HasRelativePath());
  EXPECT_TRUE(full.HasAbsolutePath());
  EXPECT_EQ(S(full.TextWithoutFragment()), "s://h/p");
  EXPECT_EQ(S(URLInfo(ConstData("s://h/p#x")).TextWithoutFragment()), "s://h/p");
  EXPECT_FALSE(URLInfo(ConstData("s://h:/p")).HasPort());
  EXPECT_TRUE(URLInfo(ConstData("s://h:0/p")).HasPort());
}

// Every missing part has its own class and message; all are ExceptionPL.
TEST(URLInfo, MissingPartsThrowTheirErrors) {
  URLInfo none(ConstData("a"));
  URLInfo bare(ConstData("s://h"));
  struct Row {
    std::function<void()> use;
    const char* message;
  } rows[] = {
      {[&] { none.Fragment(); }, "URLInfo: Attempt to use missing Fragment."},
      {[&] { none.Query(); }, "URLInfo: Attempt to use missing Query."},
      {[&] { bare.Path(); }, "URLInfo: Attempt to use missing Path."},
      {[&] { URLInfo(ConstData("s://h:x/")).Port(); }, "URLInfo: Invalid port number."},
      {[&] { bare.Port(); }, "URLInfo: Attempt to use missing Port."},
      {[&] { none.Host(); }, "URLInfo: Attempt to use missing Host."},
      {[&] { bare.UserInfo(); }, "URLInfo: Attempt to use missing UserInfo."},
      {[&] { none.Authority(); }, "URLInfo: Attempt to use missing Authority."},
      {[&] { none.EndOfAuthority(); }, "URLInfo: Attempt to use missing Authority."},
      {[&] { none.UserInfo(); }, "URLInfo: Attempt to use missing Authority."},
      {[&] { none.Scheme(); }, "URLInfo: Attempt to use missing Scheme."},
      {[&] { none.SchemeSpecificPart(); }, "URLInfo: Attempt to use missing Scheme."},
  };
  for (const Row& row : rows) {
    try {
      row.use();
      ADD_FAILURE() << "no exception for " << row.message;
    } catch (const ExceptionPL& e) {
      EXPECT_STREQ(e.what(), row.message);
      EXPECT_STREQ(e.GetErrorMessage(), row.message);
      EXPECT_NE(dynamic_cast<const InvalidURLInfoUse*>(&e), nullptr);
    }
  }
  EXPECT_THROW(bare.Path(), NoPathError);
  EXPECT_THROW(none.Host(), NoHostError);
  EXPECT_THROW(URLInfo(ConstData("s://h:99999999999/")).Port(), InvalidPortNumber);
}

// Outside input: overlong ports, missing hosts, control bytes. The parser
// validates nothing, so control bytes stay literal in the parts that hold
// them and never end a part early; a port holding one is no number.
TEST(URLInfo, HostileInput) {
  std::string longPort = "http://h:" + std::string(5000, '9') + "/x";
  EXPECT_THROW(URLInfo(ConstData(longPort)).Port(), InvalidPortNumber);
  EXPECT_THROW(URLInfo(ConstData("http://h:0000000000000000000004294967296/")).Port(), InvalidPortNumber);
  EXPECT_EQ(URLInfo(ConstData("http://h:00000000000000000000080/")).Port(), 80u);

  for (const char* text : {"http:/x", "http:x", "x", "", "/x", "?//h"}) {
    EXPECT_THROW(URLInfo(ConstData(text)).Host(), NoHostError) << text;
  }
  EXPECT_EQ(S(URLInfo(ConstData("http:///x")).Host()), "");

  const std::string controls[] = {std::string("\r"), std::string("\n"), std::string("\0", 1), std::string("\r\n")};
  for (const std::string& c : controls) {
    EXPECT_THROW(URLInfo(ConstData("http://h:8" + c + "0/")).Port(), InvalidPortNumber);
    EXPECT_THROW(URLInfo(ConstData("http://h:80" + c + "/")).Port(), InvalidPortNumber);
    std::string text = "http://h" + c + "x/p" + c + "q?a" + c + "#f" + c;
    URLInfo info{ConstData(text)};
    EXPECT_EQ(S(info.Host()), "h" + c + "x");
    EXPECT_EQ(S(info.Path().Text()), "/p" + c + "q");
    EXPECT_EQ(S(info.Query()), "a" + c);
    EXPECT_EQ(S(info.Fragment()), "f" + c);
  }
}

const char* kSplitScript = R"(
import sys, urllib.parse as p
for line in sys.stdin:
    url = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')
    s = p.urlsplit(url)
    try:
        port = 'None' if s.port is None else str(s.port)
    except ValueError:
        port = 'error'
    host = 'None' if s.hostname is None else s.hostname
    fields = [s.scheme, s.netloc, s.path, s.query, s.fragment, host, port]
    print('\t'.join(f.encode('utf-8', 'surrogateescape').hex() for f in fields))
)";

using testsupport::Hex;
using testsupport::Unhex;

const char* kFieldNames[] = {"scheme", "netloc", "path", "query", "fragment", "hostname", "port"};

// Our parts in urlsplit's terms: absent parts are empty, an opaque URL's
// scheme-specific part stands as its path, an empty or absent host is None.
std::vector<std::string> SplitLikePython(const URLInfo& u) {
  std::string port = "None";
  if (u.HasAuthority() && u.HasPort()) {
    try {
      port = std::to_string(u.Port());
    } catch (const InvalidPortNumber&) {
      port = "error";
    }
  }
  std::string host = u.HasAuthority() ? S(u.Host()) : "";
  return {
      u.HasScheme() ? S(u.Scheme()) : "",
      u.HasAuthority() ? S(u.Authority()) : "",
      u.IsOpaque() ? S(u.SchemeSpecificPart()) : (u.HasPath() ? S(u.Path().Text()) : ""),
      u.HasQuery() ? S(u.Query()) : "",
      u.HasFragment() ? S(u.Fragment()) : "",
      host.empty() ? "None" : host,
      port,
  };
}

struct Difference {
  const char* field;
  std::string ours;
  const char* why;
};

struct SplitRow {
  std::string url;
  std::vector<Difference> differences;
};

TEST(URLInfo, AgreesWithPythonUrlsplit) {
  std::vector<SplitRow> rows = {
      {"http://relay.example.com:52311/cgi-bin/register", {}},
      {"http://relay.example.com:52311/cgi-bin/query?RequestType=Version&Body=1", {}},
      {"https://user:secret@proxy.example.net:8080/path/to;p=1?x=1&y=2#frag", {}},
      {"http://10.0.0.5/", {}},
      {"http://10.0.0.5", {}},
      {"http://h?q", {}},
      {"http://h#f", {}},
      {"ftp://ftp.example.org/pub/file.tar.gz", {}},
      {"file:///var/opt/client/x", {}},
      {"file:////var/opt/client/x%20y", {}},
      {"file://localhost/etc/hosts", {}},
      {"//relay.example.com/path", {}},
      {"/absolute/path?q", {}},
      {"relative/path;x?y#z", {}},
      {"?q", {}},
      {"#f", {}},
      {"", {}},
      {"http://h:0080/", {}},
      {"http://h:/p", {}},
      {"http://h:", {}},
      {"http:/p", {}},
      {"http:p", {}},
      {"news:comp.infosystems.www.servers.unix", {}},
      {"mailto:user@example.com", {}},
      {"http://a@b@c/", {}},
      {"http://u:p:q@h/", {}},
      {"http://h:80:90/", {}},
      {"http://h:+80/", {}},
      {"http://h:4294967296/", {}},
      {"http://h/a b/%7e?q=%20#%41", {}},
      {"http://h/p?q#f#g", {}},
      {"http://h/%2e%2e/x", {}},
      {std::string("http://h\0x/p", 12), {}},
      {"HTTP://Example.COM/Path",
       {{"scheme", "HTTP", "urlsplit lower-cases the scheme; ours keeps its case (schemes compare byte for byte)"},
        {"hostname", "Example.COM", "hostname is lower-cased by python; Host() is the literal text"}}},
      {"http://h:99999/", {{"port", "99999", "python checks 0..65535; Port() returns any 32-bit value"}}},
      {"mailto:x?y",
       {{"path", "x?y", "an opaque URL has no query: \"?\" is part of its scheme-specific part"},
        {"query", "", "an opaque URL has no query"}}},
      {"a/b:c",
       {{"scheme", "a/b", "the first \":\" before any \"/\", \"?\" ends a scheme, whatever precedes it"},
        {"path", "c", "the scheme-specific part of the opaque URL a/b:c"}}},
      {"1a:b", {{"scheme", "1a", "no check of the scheme's characters"}, {"path", "b", "opaque after scheme 1a"}}},
      {"http://[::1]:8080/x",
       {{"hostname", "[", "no bracketed IPv6 host form: the first \":\" is the port colon"},
        {"port", "error", "the port text is \":1]:8080\""}}},
      {"http://h\r\n/p\tq",
       {{"netloc", "h\r\n", "python removes TAB, CR and LF anywhere; the parser keeps every byte"},
        {"hostname", "h\r\n", "python removes CR and LF"},
        {"path", "/p\tq", "python removes TAB"}}},
      {" http://h/", {{"scheme", " http", "python strips leading blanks and controls; the parser keeps them"}}},
  };

  std::string input;
  for (const SplitRow& row : rows) input += Hex(row.url) + "\n";
  std::istringstream lines(testsupport::RunPython(kSplitScript, input));
  std::vector<std::vector<std::string>> answers;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(Unhex(f));
    while (fields.size() < 7) fields.push_back("");
    answers.push_back(fields);
  }
  ASSERT_EQ(answers.size(), rows.size());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> ours = SplitLikePython(URLInfo(ConstData(rows[i].url)));
    for (std::size_t f = 0; f < 7; ++f) {
      const Difference* difference = nullptr;
      for (const Difference& d : rows[i].differences) {
        if (std::string(d.field) == kFieldNames[f]) difference = &d;
      }
      if (difference) {
        EXPECT_EQ(ours[f], difference->ours) << rows[i].url << " " << kFieldNames[f];
        EXPECT_NE(ours[f], answers[i][f]) << rows[i].url << " " << kFieldNames[f] << ": no longer differs ("
                                          << difference->why << ")";
      } else {
        EXPECT_EQ(ours[f], answers[i][f]) << rows[i].url << " " << kFieldNames[f];
      }
    }
  }
}

TEST(URLInfo, Equality) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"S://H/a", "s://h/a", false},     {"s://H/a", "s://h/a", false},      {"s://h/%61", "s://h/a", true},
      {"s://h/a;x", "s://h/a;%78", false}, {"mailto:a#x", "mailto:a#y", true}, {"mailto:%61", "mailto:a", true},
      {"s://h/a", "s://h/a/", false},    {"s://h/a?%41", "s://h/a?A", true}, {"s://h/a#%41", "s://h/a#A", true},
      {"s://%68/a", "s://h/a", true},    {"s://h/a", "s://h/a?", false},     {"/a", "a", false},
      {"s://h/a", "s://h/a#", false},    {"s://h", "s://h/", false},         {"s://h/a/b", "s://h/a%2fb", false},
      {"a/b", "a/%62", true},            {"", "", true},                     {"s:x", "s://x", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(URLInfo(ConstData(row.a)) == URLInfo(ConstData(row.b)), row.equal) << row.a << " " << row.b;
    EXPECT_EQ(URL(ConstData(row.a)) == URL(ConstData(row.b)), row.equal) << row.a << " " << row.b;
  }
  EXPECT_TRUE(URL() == URL(ConstData("")));
}

TEST(URL, OwnsACopyOfItsText) {
  std::string text = "http://h/a";
  URL url{ConstData(text)};
  text[0] = 'X';
  EXPECT_EQ(S(url.TextWithFragment()), "http://h/a");

  URL copy(url);
  url = ConstData("s://x");
  EXPECT_EQ(S(copy.TextWithFragment()), "http://h/a");
  EXPECT_EQ(S(url.TextWithFragment()), "s://x");
  url = ConstData("s://a/much/longer/text");
  EXPECT_EQ(S(url.TextWithFragment()), "s://a/much/longer/text");

  // A part of its own text.
  url = url.TextWithFragment().From(4);
  EXPECT_EQ(S(url.TextWithFragment()), "a/much/longer/text");
  url = url;
  EXPECT_EQ(S(url.TextWithFragment()), "a/much/longer/text");

  URL moved(std::move(url));
  EXPECT_EQ(S(moved.TextWithFragment()), "a/much/longer/text");
  url = ConstData("");
  EXPECT_TRUE(url.TextWithFragment().Empty());
  EXPECT_EQ(URL().TextWithFragment().m_start, nullptr);
}

// A text whose length plus one does not fit in 32 bits is refused before a
// byte of it is read (the view lies over reserved, unreadable pages).
TEST(URL, RefusesATextLongerThan32Bits) {
  const std::size_t length = std::size_t{1} << 32;
  void* area = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  EXPECT_THROW(URL(ConstData(area, length - 1)), URLTooLong);
  EXPECT_THROW(URL(ConstData(area, length)), URLTooLong);
  munmap(area, length);
}

std::vector<std::string> Components(const char* path, URLPathLoop::Where where) {
  URLPath p{ConstData(path)};
  std::vector<std::string> out;
  for (URLPathLoop loop(p, where); !loop.Finished(); where == URLPathLoop::AtStart ? ++loop : --loop) {
    out.push_back(S(loop.Component().FullText()));
  }
  return out;
}

TEST(URLPathLoop, WalksComponentsBothWays) {
  struct Row {
    const char* path;
    std::vector<std::string> components;
  } rows[] = {
      {"a/b/", {"a", "b", ""}}, {"/a//b", {"a", "", "b"}}, {"", {}},         {"/", {}},
      {"//", {"", ""}},         {"x", {"x"}},              {"/x;p/y", {"x;p", "y"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Components(row.path, URLPathLoop::AtStart), row.components) << row.path;
    std::vector<std::string> reversed(row.components.rbegin(), row.components.rend());
    EXPECT_EQ(Components(row.path, URLPathLoop::AtEnd), reversed) << row.path;
  }

  URLPath path{ConstData("/a/b;c")};
  URLPathLoop first(path, URLPathLoop::AtStart);
  URLPathLoop last(path, URLPathLoop::AtEnd);
  EXPECT_FALSE(first == last);
  ++first;
  EXPECT_TRUE(first == last);
  EXPECT_EQ(S(last.Component().Name()), "b");
  EXPECT_EQ(S(last.Component().Parameters()), ";c");
  ++first;
  EXPECT_TRUE(first.Finished());
  EXPECT_FALSE(first == last);
  --last;
  --last;
  EXPECT_TRUE(first == last);
}

TEST(URLPath, Equality) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"/a/b", "/a/b", true},   {"/a/%62", "/a/b", true}, {"/a/b", "a/b", false},     {"/a/b;x", "/a/b;%78", false},
      {"/a/b", "/a/b/", false}, {"/a", "/a/b", false},    {"/a%2fb", "/a/b", false}, {"", "/", false},
      {"/%2E", "/.", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(URLPath(ConstData(row.a)) == URLPath(ConstData(row.b)), row.equal) << row.a << " " << row.b;
  }
  EXPECT_TRUE(URLPathComponent(ConstData("%2e")) == URLPathComponent::dot);
  EXPECT_FALSE(URLPathComponent(ConstData(".;x")) == URLPathComponent::dot);
  EXPECT_TRUE(URLPathComponent(ConstData("%2E.")) == URLPathComponent::dotDot);
}

}  // namespace
