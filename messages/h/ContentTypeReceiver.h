// ContentTypeReceiver: reads a "content-type" field value into a MIME type
// code and the parameters the system uses.
//
// Bind a StructuredFieldMaker to it and hand the maker out from StartField for
// "content-type". The first word is the major type and the word after "/" the
// subtype, both matched without regard to case; a value with no "/" sets only
// the major and leaves the type text/plain. Of the parameters it keeps
// "boundary", "type" and "protocol" as written, "charset" lower-cased, and
// "micalg" as a HashAlgorithmSet; others are ignored, a repeated one keeps
// its last value. Quoted values arrive without quotes and escapes; an
// unquoted value ends at the first special character ("/" or "=" included).
// Every value is held in a fixed buffer inside the object (80 bytes, 40 for
// the charset) and cut at its size, so memory never grows with the input.
// A field that is present overrides the default given to Reset, even when
// its value is empty. A micalg name over 20 bytes throws DataOverflow.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "Buffer.h"
#include "BufferFiller.h"
#include "HashAlgorithmReceiver.h"
#include "MIMEType.h"
#include "StructuredFieldReceiver.h"

class ContentTypeReceiver : public StructuredFieldReceiver {
public:
  ContentTypeReceiver();

  // Before each message or part: the type that holds when no "content-type"
  // field follows; empties every parameter.
  void Reset(MIMEType type);
  // The charset parameter, or "iso-8859-1" when the value had none.
  ConstData CharacterSet() const;

  void Start() override;
  void ReceiveSpecialCharacter(unsigned char c) override;
  DataReceiver& StartAtom() override;
  void ReceiveEnd() override;
  // The receiver of the value of the parameter with this lower-case name.
  virtual DataReceiver& StartAttribute(ConstData name);

  // "/" and "=", reported as special characters besides the RFC 822 ones.
  static const ByteSet& extraSpecial();

  MIMEMajorType::Type m_major = MIMEMajorType::cText;
  MIMEType::Type m_type = MIMEType::cTextPlain;
  BufferOfSize<80> m_word;
  unsigned char m_lastSpecial = ' ';
  BufferOfSize<80> m_boundary;
  BufferOfSize<80> m_typeParameter;
  BufferOfSize<40> m_charset;
  BufferOfSize<80> m_protocol;
  HashAlgorithmSet m_micalg = 0;
  BufferFiller m_filler;
  HashAlgorithmReceiver m_micalgReceiver;

private:
  void ProcessWord();
  DataReceiver& Fill(Buffer& target, DataFilter& filter);
};
