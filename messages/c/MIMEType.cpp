/*
 * Translates MIME major types and subtypes between words and numbers through constant tables. Each
 * major type from 0 to 6 has a keyword table for Lookup and a separate array of display names for
 * Name, brought together by TablesOf. Name reads a MIMEType number as the major type times 4096
 * plus the subtype, and the subtype is the index into the display names. Looking up a subtype
 * needs the major type first, because a word such as "rtf" occurs under more than one.
 */
#include "MIMEType.h"

#include "TokenTable.h"

namespace {

// Keywords are lower case and in ascending order, in this table and in the subtype tables below;
// keep both when adding a row. The last row has no keyword and carries the unknown value.
const TokenTableAssociation<MIMEMajorType::Type> kMajorRows[] = {
    {"application", MIMEMajorType::cApplication},
    {"audio", MIMEMajorType::cAudio},
    {"image", MIMEMajorType::cImage},
    {"message", MIMEMajorType::cMessage},
    {"multipart", MIMEMajorType::cMultipart},
    {"text", MIMEMajorType::cText},
    {"video", MIMEMajorType::cVideo},
    {nullptr, MIMEMajorType::cUnknown}};

// Indexed by the major type's number, so the order differs from that of the keyword table. The
// initialisers in TablesOf stand in the same order: text is 0, message is 6.
const char* const kMajorNames[] = {"text", "image", "audio", "video", "application", "multipart", "message"};

const TokenTableAssociation<MIMEType::Type> kTextRows[] = {
    {"enriched", MIMEType::cTextEnriched},
    {"html", MIMEType::cTextHtml},
    {"plain", MIMEType::cTextPlain},
    {"rfc822-headers", MIMEType::cTextRfc822Headers},
    {"richtext", MIMEType::cTextRichtext},
    {"rtf", MIMEType::cTextRtf},
    {"tab-separated-values", MIMEType::cTextTabSeparatedValues},
    {nullptr, MIMEType::cTextUnknown}};

const TokenTableAssociation<MIMEType::Type> kImageRows[] = {
    {"g3fax", MIMEType::cImageG3fax},
    {"gif", MIMEType::cImageGif},
    {"ief", MIMEType::cImageIef},
    {"jpeg", MIMEType::cImageJpeg},
    {"tiff", MIMEType::cImageTiff},
    {"x-bmp", MIMEType::cImageXBmp},
    {"x-pict", MIMEType::cImageXPict},
    {nullptr, MIMEType::cImageUnknown}};

const TokenTableAssociation<MIMEType::Type> kAudioRows[] = {
    {"basic", MIMEType::cAudioBasic},
    {"x-aiff", MIMEType::cAudioXAiff},
    {"x-midi", MIMEType::cAudioXMidi},
    {"x-mpeg", MIMEType::cAudioXMpeg},
    {"x-wav", MIMEType::cAudioXWav},
    {nullptr, MIMEType::cAudioUnknown}};

// "x-mpeg" is an alias of "mpeg": both rows hold cVideoMpeg, so there are four keywords but only
// three display names. Under audio, "x-mpeg" is a type in its own right.
const TokenTableAssociation<MIMEType::Type> kVideoRows[] = {
    {"mpeg", MIMEType::cVideoMpeg},
    {"quicktime", MIMEType::cVideoQuicktime},
    {"x-mpeg", MIMEType::cVideoMpeg},
    {"x-msvideo", MIMEType::cVideoXMsvideo},
    {nullptr, MIMEType::cVideoUnknown}};

// Several words lead to one type: "x-pdf" to cApplicationPdf, "x-zip" to cApplicationZip, "x-hqx"
// to cApplicationMacBinhex40, "x-excel" to cApplicationVndMsExcel. Going from word to number and
// back to a name therefore loses which spelling came in.
const TokenTableAssociation<MIMEType::Type> kApplicationRows[] = {
    {"activemessage", MIMEType::cApplicationActivemessage},
    {"andrew-inset", MIMEType::cApplicationAndrewInset},
    {"applefile", MIMEType::cApplicationApplefile},
    {"atomicmail", MIMEType::cApplicationAtomicmail},
    {"dca-rft", MIMEType::cApplicationDcaRft},
    {"dec-dx", MIMEType::cApplicationDecDx},
    {"mac-binhex40", MIMEType::cApplicationMacBinhex40},
    {"macwriteii", MIMEType::cApplicationMacwriteii},
    {"msword", MIMEType::cApplicationMsword},
    {"news-message-id", MIMEType::cApplicationNewsMessageId},
    {"news-transmission", MIMEType::cApplicationNewsTransmission},
    {"octet-stream", MIMEType::cApplicationOctetStream},
    {"oda", MIMEType::cApplicationOda},
    {"pdf", MIMEType::cApplicationPdf},
    {"pgp-encrypted", MIMEType::cApplicationPgpEncrypted},
    {"pgp-keys", MIMEType::cApplicationPgpKeys},
    {"pgp-signature", MIMEType::cApplicationPgpSignature},
    {"pkcs7-signature", MIMEType::cApplicationPkcs7Signature},
    {"postscript", MIMEType::cApplicationPostscript},
    {"remote-printing", MIMEType::cApplicationRemotePrinting},
    {"rtf", MIMEType::cApplicationRtf},
    {"slate", MIMEType::cApplicationSlate},
    {"vnd.ms-excel", MIMEType::cApplicationVndMsExcel},
    {"wita", MIMEType::cApplicationWita},
    {"wordperfect5.1", MIMEType::cApplicationWordperfect51},
    {"x-applescript", MIMEType::cApplicationXApplescript},
    {"x-compress", MIMEType::cApplicationXCompress},
    {"x-compressed", MIMEType::cApplicationXCompress},
    {"x-excel", MIMEType::cApplicationVndMsExcel},
    {"x-gzip", MIMEType::cApplicationXGzip},
    {"x-hqx", MIMEType::cApplicationMacBinhex40},
    {"x-klonda-analysis-template", MIMEType::cApplicationXKlondaAnalysisTemplate},
    {"x-klonda-kdastinstructions", MIMEType::cApplicationXKlondaKdastinstructions},
    {"x-klonda-tovicant-action", MIMEType::cApplicationXKlondaTovicantAction},
    {"x-klonda-tovicant-analysis", MIMEType::cApplicationXKlondaTovicantAnalysis},
    {"x-klonda-tovicant-property", MIMEType::cApplicationXKlondaTovicantProperty},
    {"x-klonda-tovicant-property-override", MIMEType::cApplicationXKlondaTovicantPropertyOverride},
    {"x-klonda-tovicant-property-reference", MIMEType::cApplicationXKlondaTovicantPropertyReference},
    {"x-macbinary", MIMEType::cApplicationXMacbinary},
    {"x-pdf", MIMEType::cApplicationPdf},
    {"x-pkcs7-signature", MIMEType::cApplicationPkcs7Signature},
    {"x-python", MIMEType::cApplicationXPython},
    {"x-remedon-module", MIMEType::cApplicationXRemedonModule},
    {"x-remedon-windows-edit", MIMEType::cApplicationXRemedonWindowsEdit},
    {"x-remedon-windows-findfile", MIMEType::cApplicationXRemedonWindowsFindfile},
    {"x-remedon-windows-registry", MIMEType::cApplicationXRemedonWindowsRegistry},
    {"x-remedon-windows-script", MIMEType::cApplicationXRemedonWindowsScript},
    {"x-remedon-windows-shell", MIMEType::cApplicationXRemedonWindowsShell},
    {"x-sh", MIMEType::cApplicationXSh},
    {"x-stuffit", MIMEType::cApplicationXStuffit},
    {"x-tar", MIMEType::cApplicationXTar},
    {"x-x509-user-cert", MIMEType::cApplicationXX509UserCert},
    {"x-zip", MIMEType::cApplicationZip},
    {"zip", MIMEType::cApplicationZip},
    {nullptr, MIMEType::cApplicationUnknown}};

// The closing value differs from table to table: here it is cMultipartUnknown, not the plain
// cUnknown that Lookup returns when the major type itself is unknown.
const TokenTableAssociation<MIMEType::Type> kMultipartRows[] = {
    {"alternative", MIMEType::cMultipartAlternative},
    {"appledouble", MIMEType::cMultipartAppledouble},
    {"byteranges", MIMEType::cMultipartByteranges},
    {"digest", MIMEType::cMultipartDigest},
    {"encrypted", MIMEType::cMultipartEncrypted},
    {"form-data", MIMEType::cMultipartFormData},
    {"header-set", MIMEType::cMultipartHeaderSet},
    {"mixed", MIMEType::cMultipartMixed},
    {"parallel", MIMEType::cMultipartParallel},
    {"related", MIMEType::cMultipartRelated},
    {"report", MIMEType::cMultipartReport},
    {"signed", MIMEType::cMultipartSigned},
    {"voice-message", MIMEType::cMultipartVoiceMessage},
    {"x-directory2", MIMEType::cMultipartXDirectory2},
    {nullptr, MIMEType::cMultipartUnknown}};

const TokenTableAssociation<MIMEType::Type> kMessageRows[] = {
    {"delivery-status", MIMEType::cMessageDeliveryStatus},
    {"external-body", MIMEType::cMessageExternalBody},
    {"http", MIMEType::cMessageHttp},
    {"news", MIMEType::cMessageNews},
    {"partial", MIMEType::cMessagePartial},
    {"rfc822", MIMEType::cMessageRfc822},
    {nullptr, MIMEType::cMessageUnknown}};

// Display names, indexed by subtype number, so position is meaning: inserting a name in the middle
// would shift the names of the subtypes after it. A new name goes at the end and belongs to the
// next free number.
const char* const kTextNames[] = {"plain", "RichText", "tab-separated-values", "HTML", "enriched", "RFC822-Headers", "RTF"};
const char* const kImageNames[] = {"JPEG", "GIF", "G3Fax", "IEF", "TIFF", "x-PICT", "x-BMP"};
const char* const kAudioNames[] = {"basic", "x-AIFF", "x-WAV", "x-MPEG", "x-MIDI"};
const char* const kVideoNames[] = {"MPEG", "QuickTime", "x-MSVideo"};
// Position 16 is "PDF", for example: the number 4 * 4096 + 16 = 16400 has this name. Aliases in
// the keyword table have no entry of their own here, so this array is shorter than that table.
const char* const kApplicationNames[] = {"octet-stream", "PostScript", "ODA", "AtomicMail", "Andrew-Inset", "Slate", "WITA", "DEC-DX", "DCA-RFT", "ActiveMessage", "RTF", "AppleFile", "Mac-BinHex40", "News-Message-ID", "News-Transmission", "WordPerfect5.1", "PDF", "Zip", "MacWriteII", "MSWord", "Remote-Printing", "PGP-Encrypted", "PGP-Keys", "PGP-Signature", "PKCS7-Signature", "vnd.MS-Excel", "x-AppleScript", "x-GZip", "x-Stuffit", "x-MacBinary", "x-Compress", "x-Tar", "x-Remedon-Windows-FindFile", "x-Remedon-Windows-Shell", "x-Remedon-Windows-Edit", "x-Remedon-Windows-Registry", "x-Remedon-Windows-Script", "x-Klonda-Analysis-Template", "x-Klonda-Tovicant-Action", "x-Klonda-Tovicant-Analysis", "x-Klonda-Tovicant-Property", "x-Klonda-Tovicant-Property-Override", "x-Klonda-Tovicant-Property-Reference", "x-Sh", "x-Python", "x-Remedon-Module", "x-X509-User-Cert", "x-Klonda-KDastInstructions"};
const char* const kMultipartNames[] = {"mixed", "alternative", "digest", "parallel", "AppleDouble", "byteRanges", "header-set", "encrypted", "form-data", "related", "report", "signed", "voice-message", "x-directory"};
const char* const kMessageNames[] = {"RFC822", "partial", "external_body", "news", "HTTP", "delivery-status"};

// What Lookup and Name need for one major type. The fields names and known must come from the same
// array, since known is the bound for indexing names.
struct MajorTables {
  TokenTable<MIMEType::Type> keywords;
  const char* const* names;
  std::uint32_t known;  // subtypes with a display name
};

// Takes the array by reference, so N is deduced from its initialisers and known follows when names
// are added; a plain pointer wouldn't compile.
template <std::size_t N>
constexpr std::uint32_t CountOf(const char* const (&)[N]) {
  return N;
}

// Indexed by major 0..6; set up on first use.
const MajorTables& TablesOf(std::uint32_t major) {
  static const MajorTables tables[] = {
      {TokenTable<MIMEType::Type>(kTextRows), kTextNames, CountOf(kTextNames)},
      {TokenTable<MIMEType::Type>(kImageRows), kImageNames, CountOf(kImageNames)},
      {TokenTable<MIMEType::Type>(kAudioRows), kAudioNames, CountOf(kAudioNames)},
      {TokenTable<MIMEType::Type>(kVideoRows), kVideoNames, CountOf(kVideoNames)},
      {TokenTable<MIMEType::Type>(kApplicationRows), kApplicationNames, CountOf(kApplicationNames)},
      {TokenTable<MIMEType::Type>(kMultipartRows), kMultipartNames, CountOf(kMultipartNames)},
      {TokenTable<MIMEType::Type>(kMessageRows), kMessageNames, CountOf(kMessageNames)},
  };
  return tables[major];
}

}  // namespace

MIMEMajorType::Type MIMEMajorType::Lookup(ConstData word) {
  static const TokenTable<MIMEMajorType::Type> majors(kMajorRows);
  return majors[word];
}

ConstCString MIMEMajorType::Name() const {
  // An unknown major type gets an empty name instead of an index past the end of kMajorNames.
  return m_type < cUnknown ? ConstCString(kMajorNames[m_type]) : ConstCString();
}

MIMEType::Type MIMEType::Lookup(MIMEMajorType major, ConstData word) {
  // From cUnknown upwards there are no tables; returning here keeps TablesOf inside its array.
  if (major.m_type >= MIMEMajorType::cUnknown) return cUnknown;
  return TablesOf(major.m_type).keywords[word];
}

// Splits the number and looks the subtype up: 3 * 4096 + 1 = 12289 gives major 3 and minor 1, and
// so "QuickTime".
ConstCString MIMEType::Name() const {
  const std::uint32_t major = m_type / 4096;
  if (major >= MIMEMajorType::cUnknown) return ConstCString();
  const MajorTables& tables = TablesOf(major);
  const std::uint32_t minor = m_type % 4096;
  // A subtype number past the names, such as 12291 with minor 3 where video has 3 names, gives an
  // empty name.
  return minor < tables.known ? ConstCString(tables.names[minor]) : ConstCString();
}
