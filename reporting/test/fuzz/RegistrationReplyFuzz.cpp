// libFuzzer target for the registration reply: the input is a reply header
// block, read by the relay-protocol header handler; its computer-id value
// is parsed as registration parses it and its Date as the server clock.
//
// A value the parser takes must hold an id above 0, a port of 1..65534 and
// a report sequence below 4294967295, and must read back the same when
// written again. Date texts may be refused only by the date reader's own
// errors. A broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "DateTimeText.h"
#include "Exceptions.h"
#include "HeaderHandler.h"
#include "Instant.h"
#include "RegistrationManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string headers(reinterpret_cast<const char*>(data), size);
  TovicantHeaderHandler handler("Klonda KLDClient", "x-klonda-tovicant-computerid:",
                                "x-klonda-clientregister-version:", "x-klonda-clientregister-status:");
  handler.ProcessResponseHeader(headers.c_str());

  const std::string text(handler.m_value1.Text(), handler.m_value1.GetLength());
  ComputerIdValue value;
  if (ParseComputerIdValue(ConstData(text), value)) {
    if (value.id == 0 || value.port < 1 || value.port > 65534) throw std::logic_error("bad id or port taken");
    if (value.hasReportMark && value.reportSequence == 0xFFFFFFFFu) throw std::logic_error("wrapping mark taken");
    std::string again = std::to_string(value.id) + ",0," + std::to_string(value.port);
    if (value.hasReportMark) again += std::string(",") + (value.flag ? "1" : "0") + "," + std::to_string(value.reportSequence);
    ComputerIdValue back;
    if (!ParseComputerIdValue(ConstData(again), back) || back.id != value.id || back.port != value.port ||
        back.hasReportMark != value.hasReportMark || back.reportSequence != value.reportSequence) {
      throw std::logic_error("value does not read back");
    }
  }
  try {
    (void)Instant(TextToTime(ConstData(handler.m_date.Text(), handler.m_date.GetLength())));
  } catch (const DebuggableException&) {
  }
  return 0;
}
