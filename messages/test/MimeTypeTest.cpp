/*
 * Checks the path from a content type's text to its stored values, mostly by running tables of
 * rows through the code. Keywords are looked up as numeric codes, a field value is split into
 * lexemes, the lexemes fill a ContentTypeReceiver, and micalg names become bits in a set. The
 * parsing tables feed each value in several cuttings, because a result must not depend on where
 * the input was split. The last group runs python's email package over the same bytes and pins
 * both answers where the two readings differ.
 */
#include "MIMEType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContentTypeReceiver.h"
#include "HashAlgorithmReceiver.h"
#include "MimeTestSupport.h"
#include "StructuredFieldMaker.h"
#include "TestSupport.h"

namespace {

// ---------------------------------------------------------------- type codes

struct KeywordRow {
  // Lower-case, and also the text that the major's Name() must give back.
  const char* major;
  // Several keywords may share a code: "zip" and "x-zip" both give 0x4011.
  const char* keyword;
  // The major's number times 0x1000 plus the subtype's index within that major: 0x400C is major 4,
  // index 12.
  std::uint32_t code;
  // Belongs to the code, not to the keyword, so an alias shows the name of the shared code:
  // "x-hqx" gives "Mac-BinHex40". It can differ from the keyword in more than case, as
  // "external-body" and "external_body" do.
  const char* name;
};

// Every keyword of every major, with its code and the code's display name.
const KeywordRow kKeywords[] = {
    {"text", "plain", 0x0000, "plain"},
    {"text", "richtext", 0x0001, "RichText"},
    {"text", "tab-separated-values", 0x0002, "tab-separated-values"},
    {"text", "html", 0x0003, "HTML"},
    {"text", "enriched", 0x0004, "enriched"},
    {"text", "rfc822-headers", 0x0005, "RFC822-Headers"},
    {"text", "rtf", 0x0006, "RTF"},
    {"image", "jpeg", 0x1000, "JPEG"},
    {"image", "gif", 0x1001, "GIF"},
    {"image", "g3fax", 0x1002, "G3Fax"},
    {"image", "ief", 0x1003, "IEF"},
    {"image", "tiff", 0x1004, "TIFF"},
    {"image", "x-pict", 0x1005, "x-PICT"},
    {"image", "x-bmp", 0x1006, "x-BMP"},
    {"audio", "basic", 0x2000, "basic"},
    {"audio", "x-aiff", 0x2001, "x-AIFF"},
    {"audio", "x-wav", 0x2002, "x-WAV"},
    {"audio", "x-mpeg", 0x2003, "x-MPEG"},
    {"audio", "x-midi", 0x2004, "x-MIDI"},
    {"video", "mpeg", 0x3000, "MPEG"},
    {"video", "x-mpeg", 0x3000, "MPEG"},
    {"video", "quicktime", 0x3001, "QuickTime"},
    {"video", "x-msvideo", 0x3002, "x-MSVideo"},
    {"application", "octet-stream", 0x4000, "octet-stream"},
    {"application", "postscript", 0x4001, "PostScript"},
    {"application", "oda", 0x4002, "ODA"},
    {"application", "atomicmail", 0x4003, "AtomicMail"},
    {"application", "andrew-inset", 0x4004, "Andrew-Inset"},
    {"application", "slate", 0x4005, "Slate"},
    {"application", "wita", 0x4006, "WITA"},
    {"application", "dec-dx", 0x4007, "DEC-DX"},
    {"application", "dca-rft", 0x4008, "DCA-RFT"},
    {"application", "activemessage", 0x4009, "ActiveMessage"},
    {"application", "rtf", 0x400A, "RTF"},
    {"application", "applefile", 0x400B, "AppleFile"},
    {"application", "mac-binhex40", 0x400C, "Mac-BinHex40"},
    {"application", "x-hqx", 0x400C, "Mac-BinHex40"},
    {"application", "news-message-id", 0x400D, "News-Message-ID"},
    {"application", "news-transmission", 0x400E, "News-Transmission"},
    {"application", "wordperfect5.1", 0x400F, "WordPerfect5.1"},
    {"application", "pdf", 0x4010, "PDF"},
    {"application", "x-pdf", 0x4010, "PDF"},
    {"application", "zip", 0x4011, "Zip"},
    {"application", "x-zip", 0x4011, "Zip"},
    {"application", "macwriteii", 0x4012, "MacWriteII"},
    {"application", "msword", 0x4013, "MSWord"},
    {"application", "remote-printing", 0x4014, "Remote-Printing"},
    {"application", "pgp-encrypted", 0x4015, "PGP-Encrypted"},
    {"application", "pgp-keys", 0x4016, "PGP-Keys"},
    {"application", "pgp-signature", 0x4017, "PGP-Signature"},
    {"application", "pkcs7-signature", 0x4018, "PKCS7-Signature"},
    {"application", "x-pkcs7-signature", 0x4018, "PKCS7-Signature"},
    {"application", "vnd.ms-excel", 0x4019, "vnd.MS-Excel"},
    {"application", "x-excel", 0x4019, "vnd.MS-Excel"},
    {"application", "x-applescript", 0x401A, "x-AppleScript"},
    {"application", "x-gzip", 0x401B, "x-GZip"},
    {"application", "x-stuffit", 0x401C, "x-Stuffit"},
    {"application", "x-macbinary", 0x401D, "x-MacBinary"},
    {"application", "x-compress", 0x401E, "x-Compress"},
    {"application", "x-compressed", 0x401E, "x-Compress"},
    {"application", "x-tar", 0x401F, "x-Tar"},
    {"application", "x-remedon-windows-findfile", 0x4020, "x-Remedon-Windows-FindFile"},
    {"application", "x-remedon-windows-shell", 0x4021, "x-Remedon-Windows-Shell"},
    {"application", "x-remedon-windows-edit", 0x4022, "x-Remedon-Windows-Edit"},
    {"application", "x-remedon-windows-registry", 0x4023, "x-Remedon-Windows-Registry"},
    {"application", "x-remedon-windows-script", 0x4024, "x-Remedon-Windows-Script"},
    {"application", "x-klonda-analysis-template", 0x4025, "x-Klonda-Analysis-Template"},
    {"application", "x-klonda-tovicant-action", 0x4026, "x-Klonda-Tovicant-Action"},
    {"application", "x-klonda-tovicant-analysis", 0x4027, "x-Klonda-Tovicant-Analysis"},
    {"application", "x-klonda-tovicant-property", 0x4028, "x-Klonda-Tovicant-Property"},
    {"application", "x-klonda-tovicant-property-override", 0x4029, "x-Klonda-Tovicant-Property-Override"},
    {"application", "x-klonda-tovicant-property-reference", 0x402A, "x-Klonda-Tovicant-Property-Reference"},
    {"application", "x-sh", 0x402B, "x-Sh"},
    {"application", "x-python", 0x402C, "x-Python"},
    {"application", "x-remedon-module", 0x402D, "x-Remedon-Module"},
    {"application", "x-x509-user-cert", 0x402E, "x-X509-User-Cert"},
    {"application", "x-klonda-kdastinstructions", 0x402F, "x-Klonda-KDastInstructions"},
    {"multipart", "mixed", 0x5000, "mixed"},
    {"multipart", "alternative", 0x5001, "alternative"},
    {"multipart", "digest", 0x5002, "digest"},
    {"multipart", "parallel", 0x5003, "parallel"},
    {"multipart", "appledouble", 0x5004, "AppleDouble"},
    {"multipart", "byteranges", 0x5005, "byteRanges"},
    {"multipart", "header-set", 0x5006, "header-set"},
    {"multipart", "encrypted", 0x5007, "encrypted"},
    {"multipart", "form-data", 0x5008, "form-data"},
    {"multipart", "related", 0x5009, "related"},
    {"multipart", "report", 0x500A, "report"},
    {"multipart", "signed", 0x500B, "signed"},
    {"multipart", "voice-message", 0x500C, "voice-message"},
    {"multipart", "x-directory2", 0x500D, "x-directory"},
    {"message", "rfc822", 0x6000, "RFC822"},
    {"message", "partial", 0x6001, "partial"},
    {"message", "external-body", 0x6002, "external_body"},
    {"message", "news", 0x6003, "news"},
    {"message", "http", 0x6004, "HTTP"},
    {"message", "delivery-status", 0x6005, "delivery-status"},};

// Goes both ways through the tables: keyword to code, then code back to its major and display
// name. The subtype lookup needs the major first, since the same keyword can occur under two of
// them: "rtf" is 0x0006 under text and 0x400A under application.
TEST(MIMEType, EveryKeywordGivesItsCodeAndEveryCodeItsName) {
  for (const KeywordRow& row : kKeywords) {
    const MIMEMajorType major(MIMEMajorType::Lookup(ConstData(row.major)));
    EXPECT_EQ(std::string(major.Name().m_text), row.major);
    const MIMEType type(MIMEType::Lookup(major, ConstData(row.keyword)));
    EXPECT_EQ(static_cast<std::uint32_t>(type), row.code) << row.major << "/" << row.keyword;
    EXPECT_EQ(type.Major(), major) << row.keyword;
    // Stops the test here on a null name, because building the std::string in the next check from
    // a null pointer is undefined.
    ASSERT_NE(type.Name().m_text, nullptr) << row.keyword;
    EXPECT_EQ(std::string(type.Name().m_text), row.name) << row.keyword;
  }
}

// A lookup that must fail in the major, in the subtype or in both, with the codes that stand for
// the failure.
struct CodeRow {
  const char* major;
  const char* subtype;
  // Checked apart from the full code, so that a wrong major is told from a wrong subtype.
  std::uint32_t majorCode;
  // For a known major this is one past its last known subtype: text ends at 0x0006, so an unknown
  // text subtype is 0x0007. For the unknown major it is 0x7000, whatever the subtype says.
  std::uint32_t code;
};

// Appending a keyword to a major in kKeywords moves that major's unknown code up by one, so the
// row here has to change with it. A trailing blank is enough to miss: "plain " is not "plain".
const CodeRow kUnknowns[] = {
    {"text", "nonsense", 0, 0x0007},        {"image", "png", 1, 0x1007},   {"audio", "ogg", 2, 0x2005},
    {"video", "mp4", 3, 0x3003},            {"application", "json", 4, 0x4030},
    {"multipart", "nonsense", 5, 0x500E},   {"message", "global", 6, 0x6006},
    {"model", "vrml", 7, 0x7000},           {"", "plain", 7, 0x7000},
    {"Text", "plain", 7, 0x7000},           // lookups are byte for byte; callers lower-case
    {"text", "PLAIN", 0, 0x0007},           {"text", "plain ", 0, 0x0007},
};

// An unknown major is still a valid argument for the subtype lookup, which then gives 0x7000 even
// for "plain". Unknown codes have a null name, so code that prints a name must test for null
// first.
TEST(MIMEType, UnknownKeywordsGiveTheUnknownCodes) {
  for (const CodeRow& row : kUnknowns) {
    const MIMEMajorType::Type major = MIMEMajorType::Lookup(ConstData(row.major));
    EXPECT_EQ(static_cast<std::uint32_t>(major), row.majorCode) << row.major;
    const MIMEType type(MIMEType::Lookup(major, ConstData(row.subtype)));
    EXPECT_EQ(static_cast<std::uint32_t>(type), row.code) << row.major << "/" << row.subtype;
    EXPECT_EQ(type.Name().m_text, nullptr) << row.major << "/" << row.subtype;
  }
  // The major's own name is null too when the major is unknown, not an empty string.
  EXPECT_EQ(MIMEMajorType(MIMEMajorType::cUnknown).Name().m_text, nullptr);
}

// ---------------------------------------------------------------- lexer

// Records lexemes as "atom[text]", "quoted[...]", "comment[...]",
// "domain[...]" and "special c", between "start" and "end".
class LexemeTrace : public StructuredFieldReceiver {
public:
  // The extra specials are fixed when the trace is built, so a test that needs another set needs
  // another trace.
  explicit LexemeTrace(const ByteSet& extra) : StructuredFieldReceiver(extra) {}

  // Assigns instead of appending, which drops the log of the previous value and lets one trace
  // serve many feeds in a row.
  void Start() override { m_log = "start"; }
  void ReceiveSpecialCharacter(unsigned char c) override { m_log += " special " + std::string(1, static_cast<char>(c)); }
  // The four kinds share one Lexeme object, which works because lexemes do not overlap: a nested
  // comment arrives as text of the outer comment, not as a second StartComment.
  DataReceiver& StartAtom() override { return Open("atom"); }
  DataReceiver& StartQuotedString() override { return Open("quoted"); }
  DataReceiver& StartDomainLiteral() override { return Open("domain"); }
  DataReceiver& StartComment() override { return Open("comment"); }
  void ReceiveEnd() override { m_log += " end"; }

  // Written by both the trace and its Lexeme, and compared by the test after each feed.
  std::string m_log;

private:
  // Writes the brackets at Start and ReceiveEnd and the text in between, so a lexeme that was
  // never closed would show up as a missing "]".
  class Lexeme : public DataReceiver {
  public:
    explicit Lexeme(LexemeTrace& trace) : m_trace(trace) {}
    void Start() override { m_trace.m_log += " " + m_kind + "["; }
    // Adds no mark between pieces, so text that arrives in several calls logs the same as text
    // that arrives in one. Escaping keeps control bytes readable and also puts a backslash before
    // a quote: the lexeme x"y is logged as x\"y, although the lexer has already removed the
    // input's own backslash.
    void Receive(ConstData text) override { m_trace.m_log += mimetest::Escape(MakeString(text)); }
    void ReceiveEnd() override { m_trace.m_log += "]"; }
    // Set by Open before the lexeme is handed out, since Start prints it.
    std::string m_kind;

  private:
    LexemeTrace& m_trace;
  };

  // The returned reference is to the shared member, so it is good for one lexeme: the next Open
  // changes its kind.
  DataReceiver& Open(const char* kind) {
    m_lexeme.m_kind = kind;
    return m_lexeme;
  }

  // Keeps just a reference to the enclosing trace, so passing *this during construction is
  // harmless as long as the Lexeme constructor does not use it.
  Lexeme m_lexeme{*this};
};

// One field value and the complete log expected for it, the same for each way of cutting the
// value.
struct LexerRow {
  const char* value;
  bool slashAndEquals;  // the content type's extra specials
  // Text as LexemeTrace writes it, escaped, with the outer delimiters of quoted strings, comments
  // and domain literals removed.
  const char* lexemes;
};

// Blanks and control bytes separate atoms and leave no trace themselves, while bytes from 0x7f up
// belong to atoms. Inner parentheses of a comment are kept: "((()))x" gives comment[(())]. A
// lexeme still open at the end of the value is closed there, and a lone final backslash inside it
// is dropped; outside a lexeme a backslash is a special character. The literal "a\x01" "b\x1f" is
// split because a hex escape takes as many hex digits as follow, so the b would be read as part of
// it.
const LexerRow kLexerRows[] = {
    {"a , b", false, "start atom[a] special , atom[b] end"},
    {"\ta\t", false, "start atom[a] end"},
    {"", false, "start end"},
    {"\"x\\\"y\" z", false, "start quoted[x\\\"y] atom[z] end"},
    {"\"a b=c/d\"", true, "start quoted[a b=c/d] end"},
    {"(a (b) \\) c) d", false, "start comment[a (b) ) c] atom[d] end"},
    {"((()))x", false, "start comment[(())] atom[x] end"},
    {"[1.2\\]3] e", false, "start domain[1.2]3] atom[e] end"},
    {"a.b@c", false, "start atom[a] special . atom[b] special @ atom[c] end"},
    {"x<y>;:", false, "start atom[x] special < atom[y] special > special ; special : end"},
    {"\\", false, "start special \\ end"},
    {"a/b=c", false, "start atom[a/b=c] end"},
    {"a/b=c", true, "start atom[a] special / atom[b] special = atom[c] end"},
    {"a\x01" "b\x1f", false, "start atom[a] atom[b] end"},
    {"\x7f\xff", false, "start atom[\\x7f\\xff] end"},
    {"\"unterminated", false, "start quoted[unterminated] end"},
    {"\"ends in escape\\", false, "start quoted[ends in escape] end"},
    {"(open (nested", false, "start comment[open (nested] end"},
    {"a(c)b", false, "start atom[a] comment[c] atom[b] end"},
    {"a\"q\"b", false, "start atom[a] quoted[q] atom[b] end"},
};

// The maker and trace are kept for all cuttings of a row, so a value that ends inside a quoted
// string or comment must also leave no state behind for the next feed.
TEST(StructuredFieldMaker, LexemesOfAValueCutAnywhere) {
  for (const LexerRow& row : kLexerRows) {
    LexemeTrace trace(row.slashAndEquals ? ContentTypeReceiver::extraSpecial() : StructuredFieldReceiver::NoExtraSpecial());
    StructuredFieldMaker maker(trace);
    for (const std::vector<std::string>& pieces : mimetest::Cuttings(row.value)) {
      mimetest::Feed(maker, pieces);
      EXPECT_EQ(trace.m_log, row.lexemes) << mimetest::Escape(row.value) << " in " << pieces.size() << " pieces";
    }
  }
}

// Builds the expected sets by hand and compares them word by word with the maker's constants. The
// openers ( [ and " are in neither set, since they begin a lexeme of their own instead of being
// reported as a special or joined to an atom.
TEST(StructuredFieldMaker, ByteClassesAreTheRfc822Ones) {
  ByteSet specials;
  specials.Add(")");
  specials.Add(",.:;<>@]\\");
  ByteSet openers;
  openers.Add("([\"");
  ByteSet atoms;
  // Starts at 33 because blanks and control bytes are not atom characters. The counter is wider
  // than a byte on purpose: an unsigned char could not reach 256 and the loop would not end.
  for (unsigned c = 33; c < 256; ++c) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!specials.Contains(b) && !openers.Contains(b)) atoms.Add(b);
  }
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(StructuredFieldMaker::cSpecials.Word(i), specials.Word(i)) << i;
    EXPECT_EQ(StructuredFieldMaker::cAtomCharacters.Word(i), atoms.Word(i)) << i;
  }
  ByteSet slashAndEquals;
  slashAndEquals.Add("/=");
  // The content type's extra set must hold "/" and "=" and nothing else; these split "a/b=c" into
  // three atoms where a plain structured field sees one.
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(ContentTypeReceiver::extraSpecial().Word(i), slashAndEquals.Word(i)) << i;
}

// ---------------------------------------------------------------- content types

struct ContentTypeRow {
  // The field's value alone, without the field name.
  const char* value;
  // Checked apart from type because the two can disagree: "image" without a subtype gives major 1
  // but leaves type at text/plain.
  std::uint32_t major;
  // The full code as in kKeywords, where 0x0000 is text/plain.
  std::uint32_t type;
  // Case is kept, quotes and their backslashes are removed, and the text is cut at 80 bytes.
  const char* boundary;
  // The parameter named "type", as multipart/related carries it, not the media type itself.
  const char* typeParameter;
  // Lower-cased and cut at 40 bytes; "iso-8859-1" when no charset was given.
  const char* charset;  // as CharacterSet() gives it
  const char* protocol;
  // A set of bits: 1 for md5, 2 for sha1, so 3 means both. An unrecognised name such as sha256
  // adds none.
  HashAlgorithmSet micalg;
};

// Lengths lie past the limits, 90 over 80 and 45 over 40, next to the cut results expected. The
// charset pair also differs in case, so cutting and lower-casing are tested together.
const std::string k90(90, 'b');
const std::string k80(80, 'b');
const std::string kCharset45 = "x" + std::string(44, 'C');
const std::string kCharset40 = "x" + std::string(39, 'c');

// These are named objects because the table below stores their c_str() pointers, which would
// dangle if taken from temporaries. They must stay above the table: objects in one source file are
// initialised from top to bottom.
const std::string kLongBoundary = "multipart/mixed; boundary=" + k90;
const std::string kLongCharset = "text/plain; charset=" + kCharset45;

// A repeated parameter replaces the earlier value, and parameters such as name and format are
// passed over. Comments and domain literals do not disturb the type: "text/[literal]plain" is
// still text/plain. In the unquoted protocol row, "pkcs7-signature" is looked up under multipart,
// where it is unknown, so 0x500B for signed becomes 0x500E.
const ContentTypeRow kContentTypes[] = {
    {"Text/Plain", 0, 0x0000, "", "", "iso-8859-1", "", 0},
    {"multipart/signed", 5, 0x500B, "", "", "iso-8859-1", "", 0},
    {"application/x-pkcs7-signature", 4, 0x4018, "", "", "iso-8859-1", "", 0},
    {"application/pkcs7-signature", 4, 0x4018, "", "", "iso-8859-1", "", 0},
    {"model/vrml", 7, 0x7000, "", "", "iso-8859-1", "", 0},
    {"text/nonsense", 0, 0x0007, "", "", "iso-8859-1", "", 0},
    // Present but empty: text/plain whatever the default was.
    {"", 7, 0x0000, "", "", "iso-8859-1", "", 0},
    // A major alone sets only the major.
    {"image", 1, 0x0000, "", "", "iso-8859-1", "", 0},
    {"MESSAGE/RFC822", 6, 0x6000, "", "", "iso-8859-1", "", 0},
    {"message/external-body", 6, 0x6002, "", "", "iso-8859-1", "", 0},
    {"multipart/x-directory2", 5, 0x500D, "", "", "iso-8859-1", "", 0},
    {"multipart/mixed; boundary=\"a b=c/d\"", 5, 0x5000, "a b=c/d", "", "iso-8859-1", "", 0},
    {"multipart/mixed; boundary=\"a\\\"b\"", 5, 0x5000, "a\"b", "", "iso-8859-1", "", 0},
    {"multipart/mixed; boundary=\"unterminated", 5, 0x5000, "unterminated", "", "iso-8859-1", "", 0},
    {"multipart/mixed; BOUNDARY=MiXeD", 5, 0x5000, "MiXeD", "", "iso-8859-1", "", 0},
    {"multipart/mixed; boundary=a; boundary=\"b\"", 5, 0x5000, "b", "", "iso-8859-1", "", 0},
    {"multipart (a (nested) comment) / (x) mixed ; boundary = z", 5, 0x5000, "z", "", "iso-8859-1", "", 0},
    {"text/[literal]plain", 0, 0x0000, "", "", "iso-8859-1", "", 0},
    {"text/\x01plain", 0, 0x0000, "", "", "iso-8859-1", "", 0},
    {"text/plain; charset=UTF-8", 0, 0x0000, "", "", "utf-8", "", 0},
    {"text/plain; charset=\"US-ASCII\"", 0, 0x0000, "", "", "us-ascii", "", 0},
    {"text/plain; name=x; boundary=y; format=flowed", 0, 0x0000, "y", "", "iso-8859-1", "", 0},
    {kLongBoundary.c_str(), 5, 0x5000, k80.c_str(), "", "iso-8859-1", "", 0},
    {kLongCharset.c_str(), 0, 0x0000, "", "", kCharset40.c_str(), "", 0},
    {"multipart/related; type=\"Application/X-Klonda-Tovicant-Action\"", 5, 0x5009, "",
     "Application/X-Klonda-Tovicant-Action", "iso-8859-1", "", 0},
    // An unquoted value ends at "/": the word after it is taken as a subtype.
    {"multipart/signed; protocol=application/pkcs7-signature", 5, 0x500E, "", "", "iso-8859-1", "application", 0},
    {"multipart/signed; protocol=\"application/pkcs7-signature\"", 5, 0x500B, "", "", "iso-8859-1",
     "application/pkcs7-signature", 0},
    {"multipart/signed; protocol=\"application/x-pkcs7-signature\"; micalg=sha1; boundary=\"----=_Part 1/2\"", 5,
     0x500B, "----=_Part 1/2", "", "iso-8859-1", "application/x-pkcs7-signature", 2},
    {"multipart/signed; micalg=RSA-SHA1", 5, 0x500B, "", "", "iso-8859-1", "", 2},
    {"multipart/signed; micalg=\"sha1\"", 5, 0x500B, "", "", "iso-8859-1", "", 2},
    {"multipart/signed; micalg=\"md5, sha1\"", 5, 0x500B, "", "", "iso-8859-1", "", 3},
    // Unquoted, the comma ends the atom: only the first name counts.
    {"multipart/signed; micalg=md5,sha1", 5, 0x500B, "", "", "iso-8859-1", "", 1},
    {"multipart/signed; micalg=sha256", 5, 0x500B, "", "", "iso-8859-1", "", 0},
    {"multipart/signed; micalg=sha1; micalg=md5", 5, 0x500B, "", "", "iso-8859-1", "", 1},
    // An unquoted value also ends at ".", an RFC 822 special.
    {"multipart/mixed; boundary=abc.def", 5, 0x5000, "abc", "", "iso-8859-1", "", 0},
};

// One receiver and one maker serve the whole table, so each row also checks that nothing of the
// row before it remains. ASSERT is used because a broken row would otherwise report again for each
// cutting.
TEST(ContentTypeReceiver, ValuesCutAnywhere) {
  ContentTypeReceiver receiver;
  StructuredFieldMaker maker(receiver);
  for (const ContentTypeRow& row : kContentTypes) {
    for (const std::vector<std::string>& pieces : mimetest::Cuttings(row.value)) {
      // The default is message/rfc822 so that a leftover is visible: the empty value must end at
      // major 7 and type 0x0000, while an untouched default would show 6 and 0x6000.
      receiver.Reset(MIMEType::cMessageRfc822);
      mimetest::Feed(maker, pieces);
      const std::string where = mimetest::Escape(row.value) + " in " + std::to_string(pieces.size()) + " pieces";
      ASSERT_EQ(static_cast<std::uint32_t>(receiver.m_major), row.major) << where;
      ASSERT_EQ(static_cast<std::uint32_t>(receiver.m_type), row.type) << where;
      ASSERT_EQ(MakeString(receiver.m_boundary.Written()), row.boundary) << where;
      ASSERT_EQ(MakeString(receiver.m_typeParameter.Written()), row.typeParameter) << where;
      ASSERT_EQ(MakeString(receiver.CharacterSet()), row.charset) << where;
      ASSERT_EQ(MakeString(receiver.m_protocol.Written()), row.protocol) << where;
      ASSERT_EQ(receiver.m_micalg, row.micalg) << where;
    }
  }
}

// Fills each parameter first, so that an empty one afterwards proves that Reset cleared it. No
// value is fed after Reset, which makes this the state a caller sees when a part has no content
// type field: the given default, with the major taken from it.
TEST(ContentTypeReceiver, ResetGivesTheDefaultAndEmptiesTheParameters) {
  ContentTypeReceiver receiver;
  StructuredFieldMaker maker(receiver);
  mimetest::Feed(maker, {"multipart/signed; boundary=b; type=t; charset=c; protocol=p; micalg=sha1"});
  receiver.Reset(MIMEType::cMessageRfc822);
  EXPECT_EQ(receiver.m_type, MIMEType::cMessageRfc822);
  EXPECT_EQ(receiver.m_major, MIMEMajorType::cMessage);
  EXPECT_TRUE(receiver.m_boundary.Written().Empty());
  EXPECT_TRUE(receiver.m_typeParameter.Written().Empty());
  EXPECT_TRUE(receiver.m_protocol.Written().Empty());
  // The charset is checked through CharacterSet(), which answers with the default name once the
  // stored one is gone.
  EXPECT_EQ(MakeString(receiver.CharacterSet()), "iso-8859-1");
  EXPECT_EQ(receiver.m_micalg, 0u);
}

// Unlike a long boundary or charset, which is silently cut, a micalg name of 21 bytes ends the
// feed with DataOverflow. Callers of the content type parser must therefore expect an exception
// from the value's text alone.
TEST(ContentTypeReceiver, OverlongMicalgNameIsRefused) {
  ContentTypeReceiver receiver;
  StructuredFieldMaker maker(receiver);
  EXPECT_THROW(mimetest::Feed(maker, {"multipart/signed; micalg=\"" + std::string(21, 'a') + "\""}), DataOverflow);
}

// ---------------------------------------------------------------- micalg names

struct MicalgRow {
  // The parameter's value after the quotes are gone, which is how a list with commas reaches the
  // receiver in one piece.
  const char* names;
  // The union over the list, so the order of names and repeats do not matter.
  HashAlgorithmSet set;
};

// Blanks and tabs are dropped even inside a name, so " s h a\t1 " reads as sha1, and case is
// ignored. The rsa- and pgp- forms give the same bits as the bare names. A name has to match in
// full: "sha" and "sha1x" give nothing, and neither do the empty names around commas.
const MicalgRow kMicalg[] = {
    {"md5", 1},           {"sha1", 2},         {"RSA-SHA1", 2}, {"rsa-md5", 1},  {"pgp-md5,pgp-sha1", 3},
    {" s h a\t1 ", 2},    {"md5, sha1, md5", 3}, {"sha256", 0},  {"", 0},         {",,", 0},
    {"sha1x", 0},         {"sha", 0},          {"shA1,", 2},
};

// receiver(set) ties the receiver to the caller's variable, and the result is written there, so
// set has to outlive the feed.
TEST(HashAlgorithmReceiver, NamesGiveTheirBits) {
  for (const MicalgRow& row : kMicalg) {
    for (const std::vector<std::string>& pieces : mimetest::Cuttings(row.names)) {
      HashAlgorithmSet set = 0xFF;  // Start clears it
      HashAlgorithmReceiver receiver;
      mimetest::Feed(receiver(set), pieces);
      EXPECT_EQ(set, row.set) << row.names;
    }
  }
}

// The limit counts for each name, not for the list: 20 bytes, a comma and "sha1" pass, and the bit
// for sha1 shows that the comma emptied the name buffer. One byte more in a name throws.
TEST(HashAlgorithmReceiver, NameOverTwentyBytesThrows) {
  HashAlgorithmSet set = 0;
  HashAlgorithmReceiver receiver;
  EXPECT_NO_THROW(mimetest::Feed(receiver(set), {std::string(20, 'a') + ",sha1"}));
  EXPECT_EQ(set, 2u);
  EXPECT_THROW(mimetest::Feed(receiver(set), {std::string(21, 'a')}), DataOverflow);
}

// ---------------------------------------------------------------- against python

// python's answer to an expression over the message whose only header is
// "Content-Type: value" (compat32).
std::string PythonContentType(const std::string& value, const std::string& expression) {
  // The value travels on standard input and needs no quoting, but the expression is pasted into
  // the script and must be valid python that uses m for the message. The answer comes back through
  // repr, so a string has its quotes, 'abc.def', and a number has none.
  return testsupport::RunPython("import email, email.policy, sys\n"
                                "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
                                "sys.stdout.write(repr(" +
                                    expression + "))\n",
                                "Content-Type: " + value + "\n\n");
}

// The maker is gone on return, but the results live in the caller's receiver, which is handed back
// so a check fits on one line. Reset comes first, so a parameter from an earlier value cannot be
// mistaken for one of this value.
ContentTypeReceiver& OurContentType(ContentTypeReceiver& receiver, const std::string& value) {
  StructuredFieldMaker maker(receiver);
  receiver.Reset(MIMEType::cTextPlain);
  mimetest::Feed(maker, {value});
  return receiver;
}

// The dot is a special character and ends the atom "abc"; the "def" after it neither extends nor
// replaces the boundary. Compare the equals sign below, after which the next word does replace it.
TEST(ContentTypeAgainstPython, UnquotedValueEndsAtADot) {
  const std::string value = "multipart/mixed; boundary=abc.def";
  EXPECT_EQ(PythonContentType(value, "m.get_boundary()"), "'abc.def'");
  ContentTypeReceiver receiver;
  EXPECT_EQ(MakeString(OurContentType(receiver, value).m_boundary.Written()), "abc");
}

TEST(ContentTypeAgainstPython, UnquotedValueEndsAtASlash) {
  const std::string value = "multipart/signed; protocol=application/pkcs7-signature";
  EXPECT_EQ(PythonContentType(value, "(m.get_content_type(), m.get_param('protocol'))"),
            "('multipart/signed', 'application/pkcs7-signature')");
  ContentTypeReceiver receiver;
  OurContentType(receiver, value);
  // The slash makes the next atom a subtype again, and multipart has no pkcs7-signature, so the
  // "signed" read earlier is overwritten by the unknown code. The protocol keeps the word before
  // the slash.
  EXPECT_EQ(receiver.m_type, MIMEType::cMultipartUnknown);
  EXPECT_EQ(MakeString(receiver.m_protocol.Written()), "application");
}

// "=" is a special character of content types: an unquoted value ends at
// it, and the word after it is taken as a new value of the same parameter.
TEST(ContentTypeAgainstPython, UnquotedValueEndsAtAnEqualsSign) {
  const std::string value = "multipart/mixed; boundary=----=_NextPart_0";
  EXPECT_EQ(PythonContentType(value, "m.get_boundary()"), "'----=_NextPart_0'");
  ContentTypeReceiver receiver;
  // The lexemes after the name are atom "----", special "=", atom "_NextPart_0"; the second atom
  // overwrites the first, so the dashes are lost. Quoted, the text would be one lexeme and stay
  // whole.
  EXPECT_EQ(MakeString(OurContentType(receiver, value).m_boundary.Written()), "_NextPart_0");
}

// Blanks inside the quotes are part of the value for us, five bytes here, while python strips them
// from the end of a boundary.
TEST(ContentTypeAgainstPython, QuotedBoundaryKeepsTrailingBlanks) {
  const std::string value = "multipart/mixed; boundary=\"abc  \"";
  EXPECT_EQ(PythonContentType(value, "m.get_boundary()"), "'abc'");
  ContentTypeReceiver receiver;
  EXPECT_EQ(MakeString(OurContentType(receiver, value).m_boundary.Written()), "abc  ");
}

TEST(ContentTypeAgainstPython, ParameterValuesAreCutAt80Bytes) {
  const std::string value = "multipart/mixed; boundary=\"" + k90 + "\"";
  EXPECT_EQ(PythonContentType(value, "len(m.get_boundary())"), "90");
  ContentTypeReceiver receiver;
  // Checks the length that was kept; 90 bytes were sent, and the 10 beyond the limit are dropped
  // without an error.
  EXPECT_EQ(OurContentType(receiver, value).m_boundary.UsedLength(), 80u);
}

// python takes the first of two content type fields and sees a multipart message, ours takes the
// last and sees plain text. Whether the body is divided into parts depends on that choice.
TEST(ContentTypeAgainstPython, LastContentTypeFieldWins) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=b\nContent-Type: text/plain\n\n--b\n\npart\n--b--\n";
  // Has its own script because PythonContentType builds a message with a single header, and this
  // case needs two.
  const std::string first = testsupport::RunPython(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
      "sys.stdout.write(repr((m.get_content_type(), m.is_multipart())))\n",
      message);
  EXPECT_EQ(first, "('multipart/mixed', True)");
  // Both fields are still listed in the header. The type shows in the last item: a "B=" with the
  // delimiter lines left in the text, where a multipart reading would give a "C" with the number
  // of parts.
  EXPECT_EQ(mimetest::OurReading(message),
            "P0 | content-type=multipart/mixed; boundary=b | content-type=text/plain | B=--b\\n\\npart\\n--b--\\n");
}

}  // namespace
