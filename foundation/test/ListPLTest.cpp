/*
 * Checks that ListPL hands out its items in the order they were appended, using a position that
 * ResetEnum puts back to the front and GetNext moves on.
 */
#include "ListPL.h"

#include <gtest/gtest.h>

#include <string>

#include "Pair.h"

namespace {

TEST(ListPL, WalksInAppendOrderAndThrowsPastTheEnd) {
  ListPL<Pair<std::string, std::string>> list;
  list.ResetEnum();
  EXPECT_FALSE(list.IsNext());
  Pair<std::string, std::string>& stored = list.Append({"a", "1"});
  list.Append({"b", "2"});
  list.Append({"c", "3"});
  stored.second = "one";  // the reference is to the stored copy
  EXPECT_EQ(list.GetLength(), 3u);

  std::string walked;
  // Walking through a const reference needs ResetEnum, IsNext and GetNext to be const, so even a
  // reader's view moves the position.
  const ListPL<Pair<std::string, std::string>>& view = list;
  view.ResetEnum();
  while (view.IsNext()) {
    const Pair<std::string, std::string>& item = view.GetNext();
    walked += item.first + "=" + item.second + ";";
  }
  EXPECT_EQ(walked, "a=one;b=2;c=3;");
  try {
    view.GetNext();
    FAIL() << "walked past the end";
  } catch (const NoMoreItemsException& error) {
    EXPECT_STREQ(error.what(), "A ListPL iterator walked off the end of the list.");
  }

  list.MakeEmpty();
  EXPECT_EQ(list.GetLength(), 0u);
  list.ResetEnum();
  EXPECT_FALSE(list.IsNext());
  list.Append({"d", "4"});
  list.ResetEnum();
  EXPECT_EQ(list.GetNext().first, "d");
}

}  // namespace
