/*
 * Picks the receiver that undoes a part's transfer encoding. Base64 writes straight to out, while
 * quoted-printable and unrecognized encodings pass through m_flattener, set to crlf.
 */
#include "TransferDecodingDataMaker.h"

LineReceiver& TransferDecodingDataMaker::operator()(ConstData encoding, DataReceiver& out) {
  if (encoding == ConstData("base64")) {
    m_base64.m_receiver = &out;
    return m_base64;
  }
  if (encoding == ConstData("quoted-printable")) {
    m_quotedPrintable.m_receiver = &m_flattener(LineFlattener::crlf, out);
    return m_quotedPrintable;
  }
  return m_flattener(LineFlattener::crlf, out);
}
