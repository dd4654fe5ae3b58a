// What the merge learns from a multipart/related leaf's parts: only the
// first action-type part (a script or an action) can make it an action, and
// only a template before any action-type part makes it a template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineMaker.h"
#include "MergeReceivers.h"

namespace {

std::string Body(const std::vector<const char*>& types) {
  std::string body;
  for (const char* type : types) body += std::string("--b\r\ncontent-type: ") + type + "\r\n\r\nx\r\n";
  return body + "--b--\r\n";
}

TEST(LeafContentFiller, TheFirstActionTypePartDecides) {
  const char* const shell = "application/x-remedon-windows-shell";
  const char* const action = "application/x-klonda-tovicant-action";
  const char* const templ = "application/x-klonda-analysis-template";
  const char* const text = "text/plain";
  struct Row {
    std::vector<const char*> parts;
    bool action;
    bool isTemplate;
  } rows[] = {
      {{text, action}, true, false},
      {{action, shell}, true, false},
      {{shell, action}, false, false},
      {{text, shell}, false, false},
      {{templ, action}, true, true},
      {{shell, templ}, false, false},
      {{action, templ}, true, false},
  };
  for (const Row& row : rows) {
    const std::string body = Body(row.parts);
    LeafContentFiller filler{ConstData("b")};
    LineMaker lines(filler.Body());
    lines.Start();
    lines.Receive(ConstData(body));
    lines.ReceiveEnd();
    EXPECT_EQ(filler.m_action, row.action) << body;
    EXPECT_EQ(filler.m_template, row.isTemplate) << body;
  }
}

}  // namespace
