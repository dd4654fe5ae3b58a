// libFuzzer target for the readers of property messages: the analysis
// reader (property references, activation detection), the template reader
// and the override reader, each fed one message through the line, message
// and part makers.
//
// The first byte chooses the reader (and, for the analysis reader, the
// detect-activation flag); the rest is the message. What they record must
// hold: every property's site index names an entry of the site table, no
// site URL is longer than the 1024 bytes kept, a reference has a non-zero
// answer id, a template body lies inside the message, and an override
// brings a site and at least one of its two fields. A broken rule throws
// std::logic_error; the message chain's own refusals (nesting too deep, an
// overlong micalg name) end the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "AnalysisProperty.h"
#include "AnalysisReceivers.h"
#include "ContentFileFixture.h"
#include "LineMaker.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "MessageNestingTooDeep.h"

namespace {

void Check(bool rule, const char* what) {
  if (!rule) throw std::logic_error(what);
}

void CheckList(const AnalysisPropertyList& list) {
  for (const Stringy& url : list.Sites()) Check(url.GetLength() <= 1024, "a site URL longer than kept");
  for (const AnalysisProperty& property : list.properties) {
    Check(property.siteIndex < list.Sites().size(), "a site index past the table");
  }
}

class Overrides : public PropertyOverrideResult {
public:
  void SetPropertyOverrideResult(unsigned long, unsigned long, const ConstData& siteURL, bool hasPeriod,
                                 const TimeInterval&, bool hasKeepStatistics, bool) override {
    Check(siteURL.Length() > 0 && siteURL.Length() <= 1024, "an override without its site");
    Check(hasPeriod || hasKeepStatistics, "an override of nothing");
  }
};

void Feed(MessagePartReceiver& receiver, const char* text, std::size_t length) {
  MessagePartMaker parts(receiver);
  MessageMaker message(parts);
  LineMaker lines(message);
  lines.Start(0);
  lines.Receive(ConstData(text, length));
  lines.ReceiveEnd();
}

// A message location of a site of its own, for the template reader.
struct TemplateSite {
  TemplateSite()
      : file(site.Get(), FileLocation((std::string(site.Get().GetFolder().FullPathName()) + "/content").c_str())) {}
  sitestest::TestSite site{"fuzz", "http://relay.example/fuzz"};
  MessageFile file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TemplateSite templateSite;
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  try {
    switch (data[0] % 4) {
      case 0:
      case 1: {
        AnalysisPropertyList list(true);
        AnalysisReceiver receiver(list, data[0] % 4 == 1);
        try {
          Feed(receiver, text, length);
        } catch (const FoundNewStyleAnalysis&) {
          Check(receiver.GetSiteContext().Length() > 0, "an activation without its site");
        }
        CheckList(list);
        for (const AnalysisProperty& property : list.properties) Check(property.aid != 0, "a reference of answer 0");
        break;
      }
      case 2: {
        Overrides result;
        PropertyOverrideReceiver receiver(result);
        Feed(receiver, text, length);
        break;
      }
      default: {
        const unsigned long start = 1000;
        MessageLocation location(templateSite.file, 0, Range<unsigned long>{start, start + length}, 0,
                                 InspectionFingerprint(), 7);
        AnalysisPropertyList list(false, Stringy("http://relay.example/fuzz"), 7);
        AnalysisTemplateReceiver receiver(list, location, true);
        Feed(receiver, text, length);
        CheckList(list);
        for (const AnalysisProperty& property : list.properties) {
          Check(property.bodyRange.first >= start && property.bodyRange.first <= property.bodyRange.last &&
                    property.bodyRange.last <= start + length,
                "a body outside the message");
        }
        break;
      }
    }
  } catch (const MessageNestingTooDeep&) {
    // The message chain's documented refusals; the property readers' callers
    // drop the message for them.
  } catch (const DataOverflow&) {
  }
  return 0;
}
