// MIME type codes: the numbers by which every reader decides what a message
// or part is, and the keyword tables that give them.
//
// A major (top-level) type is 0..6 for text, image, audio, video,
// application, multipart and message, 7 for any other. A full type is
// major * 4096 + minor; within a major the known subtypes count from 0, the
// minor one past the last stands for every unknown subtype of that major, and
// 0x7000 for an unknown major. Keywords are matched byte for byte against
// lower-case tables (callers lower-case first); several keywords may share a
// code. The tables are constant data, so any thread may look up at any time.
#pragma once

#include <cstdint>

#include "ConstCString.h"
#include "Data.h"

class MIMEMajorType {
public:
  enum Type : std::uint32_t {
    cText = 0,
    cImage = 1,
    cAudio = 2,
    cVideo = 3,
    cApplication = 4,
    cMultipart = 5,
    cMessage = 6,
    cUnknown = 7,
  };

  MIMEMajorType(Type type = cText) : m_type(type) {}
  operator Type() const { return m_type; }

  // The major of the keyword; cUnknown when it is none of the seven.
  static Type Lookup(ConstData word);
  // The keyword; null for cUnknown.
  ConstCString Name() const;

  Type m_type;
};

class MIMEType {
public:
  enum Type : std::uint32_t {
    cTextPlain = 0x0000,
    cTextRichtext = 0x0001,
    cTextTabSeparatedValues = 0x0002,
    cTextHtml = 0x0003,
    cTextEnriched = 0x0004,
    cTextRfc822Headers = 0x0005,
    cTextRtf = 0x0006,
    cTextUnknown = 0x0007,
    cImageJpeg = 0x1000,
    cImageGif = 0x1001,
    cImageG3fax = 0x1002,
    cImageIef = 0x1003,
    cImageTiff = 0x1004,
    cImageXPict = 0x1005,
    cImageXBmp = 0x1006,
    cImageUnknown = 0x1007,
    cAudioBasic = 0x2000,
    cAudioXAiff = 0x2001,
    cAudioXWav = 0x2002,
    cAudioXMpeg = 0x2003,
    cAudioXMidi = 0x2004,
    cAudioUnknown = 0x2005,
    cVideoMpeg = 0x3000,
    cVideoQuicktime = 0x3001,
    cVideoXMsvideo = 0x3002,
    cVideoUnknown = 0x3003,
    cApplicationOctetStream = 0x4000,
    cApplicationPostscript = 0x4001,
    cApplicationOda = 0x4002,
    cApplicationAtomicmail = 0x4003,
    cApplicationAndrewInset = 0x4004,
    cApplicationSlate = 0x4005,
    cApplicationWita = 0x4006,
    cApplicationDecDx = 0x4007,
    cApplicationDcaRft = 0x4008,
    cApplicationActivemessage = 0x4009,
    cApplicationRtf = 0x400A,
    cApplicationApplefile = 0x400B,
    cApplicationMacBinhex40 = 0x400C,
    cApplicationNewsMessageId = 0x400D,
    cApplicationNewsTransmission = 0x400E,
    cApplicationWordperfect51 = 0x400F,
    cApplicationPdf = 0x4010,
    cApplicationZip = 0x4011,
    cApplicationMacwriteii = 0x4012,
    cApplicationMsword = 0x4013,
    cApplicationRemotePrinting = 0x4014,
    cApplicationPgpEncrypted = 0x4015,
    cApplicationPgpKeys = 0x4016,
    cApplicationPgpSignature = 0x4017,
    cApplicationPkcs7Signature = 0x4018,
    cApplicationVndMsExcel = 0x4019,
    cApplicationXApplescript = 0x401A,
    cApplicationXGzip = 0x401B,
    cApplicationXStuffit = 0x401C,
    cApplicationXMacbinary = 0x401D,
    cApplicationXCompress = 0x401E,
    cApplicationXTar = 0x401F,
    cApplicationXRemedonWindowsFindfile = 0x4020,
    cApplicationXRemedonWindowsShell = 0x4021,
    cApplicationXRemedonWindowsEdit = 0x4022,
    cApplicationXRemedonWindowsRegistry = 0x4023,
    cApplicationXRemedonWindowsScript = 0x4024,
    cApplicationXKlondaAnalysisTemplate = 0x4025,
    cApplicationXKlondaTovicantAction = 0x4026,
    cApplicationXKlondaTovicantAnalysis = 0x4027,
    cApplicationXKlondaTovicantProperty = 0x4028,
    cApplicationXKlondaTovicantPropertyOverride = 0x4029,
    cApplicationXKlondaTovicantPropertyReference = 0x402A,
    cApplicationXSh = 0x402B,
    cApplicationXPython = 0x402C,
    cApplicationXRemedonModule = 0x402D,
    cApplicationXX509UserCert = 0x402E,
    cApplicationXKlondaKdastinstructions = 0x402F,
    cApplicationUnknown = 0x4030,
    cMultipartMixed = 0x5000,
    cMultipartAlternative = 0x5001,
    cMultipartDigest = 0x5002,
    cMultipartParallel = 0x5003,
    cMultipartAppledouble = 0x5004,
    cMultipartByteranges = 0x5005,
    cMultipartHeaderSet = 0x5006,
    cMultipartEncrypted = 0x5007,
    cMultipartFormData = 0x5008,
    cMultipartRelated = 0x5009,
    cMultipartReport = 0x500A,
    cMultipartSigned = 0x500B,
    cMultipartVoiceMessage = 0x500C,
    cMultipartXDirectory2 = 0x500D,
    cMultipartUnknown = 0x500E,
    cMessageRfc822 = 0x6000,
    cMessagePartial = 0x6001,
    cMessageExternalBody = 0x6002,
    cMessageNews = 0x6003,
    cMessageHttp = 0x6004,
    cMessageDeliveryStatus = 0x6005,
    cMessageUnknown = 0x6006,
    cUnknown = 0x7000,
  };

  MIMEType(Type type = cTextPlain) : m_type(type) {}
  operator Type() const { return m_type; }

  MIMEMajorType Major() const { return static_cast<MIMEMajorType::Type>(m_type / 4096); }

  // The code of the subtype keyword within the major: the major's unknown
  // code when the keyword is not in its table, cUnknown for major 7.
  static Type Lookup(MIMEMajorType major, ConstData word);
  // The display name of a known code; null for the unknown codes.
  ConstCString Name() const;

  Type m_type;
};
