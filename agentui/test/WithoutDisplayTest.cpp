// Every dialog, started with no display to open, answers with the toolkit's
// error line and status 255, the same way for all three requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RequestText.h"
#include "UIProcess.h"

using requesttext::Item;
using requesttext::Number;
using requesttext::Text;

namespace {

TEST(WithoutDisplay, EveryDialogGivesTheToolkitErrorAnswer) {
  struct Row {
    const char* name;
    std::string request;
  };
  const Row rows[] = {
      {"progress", "UI 1.2\nPROGRESS\n" + Text("TITLE", "Working") + Text("MESSAGE", "Please wait")},
      {"take action", "UI 1.2\nACTIONUI\n" + Text("BUTTONTEXT", "Run") + Text("TITLE", "Title") +
                          Text("MESSAGE", "Message")},
      {"reminder", "UI 1.2\nREMIND\n" + Number("REMINDTIME", 0) + Text("TITLE", "Pending") + Number("ACTIONCOUNT", 1) +
                       Item(":NONE", 1, 900)},
  };
  // The programs pause after their answer, so they run side by side.
  std::vector<std::unique_ptr<UIProcess>> runs;
  for (const Row& row : rows) runs.push_back(std::make_unique<UIProcess>(row.request, ""));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_TRUE(runs[i]->Started());
    ASSERT_TRUE(runs[i]->WaitForExit(20000)) << "still running";
    // The toolkit fills in the (empty) display name only for an ordinary
    // user; run as root it passes its format on as it is ("... %s").
    const std::string output = runs[i]->Output();
    EXPECT_EQ(output.rfind("XtError: Can't open display: ", 0), 0u) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    EXPECT_EQ(runs[i]->ExitStatus(), 255);
  }
}

}  // namespace
