// TransferDecodingDataMaker: picks, by a part's content-transfer-encoding,
// the LineReceiver that turns the body lines into decoded bytes.
//
// "base64" gives the base64 decoder, "quoted-printable" the quoted-printable
// decoder followed by a flattener that joins its lines with CR LF; every
// other value ("7bit", "8bit", the empty value, any other spelling, case or
// trailing blank) gives the body lines themselves joined with CR LF. The
// value is compared byte for byte with the lower-case names. The returned
// receiver is bound to out and valid until the next call; one body at a
// time. The maker owns its three receivers and is not copied.
#pragma once

#include "Base64Decoder.h"
#include "Data.h"
#include "DataReceiver.h"
#include "LineFlattener.h"
#include "QuotedPrintableLineMaker.h"

class TransferDecodingDataMaker {
public:
  TransferDecodingDataMaker() = default;
  TransferDecodingDataMaker(const TransferDecodingDataMaker&) = delete;
  TransferDecodingDataMaker& operator=(const TransferDecodingDataMaker&) = delete;

  LineReceiver& operator()(ConstData encoding, DataReceiver& out);

  QuotedPrintableLineMaker m_quotedPrintable;
  Base64DecodingDataMaker m_base64;
  LineFlattener m_flattener;
};
