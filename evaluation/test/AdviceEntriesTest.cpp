// The advice list's entries with their gap, against a vector of the ids the
// entries should hold, through appends, runs taken out near and far from the
// last one, and releases at the end; cached notations follow their entries.
#include "AdviceEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ContentFileFixture.h"
#include "NotationFile.h"

namespace {

constexpr std::size_t kMessages = 8;

MessageLocation* Append(AdviceEntries& entries, MessageFile& file, unsigned long id) {
  const unsigned long index = id % kMessages;
  return entries.Append(file, index, Range<unsigned long>{0, 1}, 0UL, InspectionFingerprint(), id);
}

TEST(AdviceEntries, IndicesAndCachedNotationsFollowEveryChange) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), std::vector<std::string>(kMessages, "m"));
  NotationCache& cache = NotationCache::TheNotationCache();
  cache.ReleaseAll();
  std::mt19937 random(46);
  AdviceEntries entries;
  std::vector<unsigned long> model;
  unsigned long next = 1;
  std::uint32_t lastTaken = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t choice = random() % 10;
    if (choice < 5 || model.empty()) {
      for (int n = 1 + random() % 3; n > 0; --n) {
        MessageLocation* entry = Append(entries, content.File(), next);
        model.push_back(next++);
        if (random() % 8 == 0) cache.AddReference(*entry);  // held until taken out
      }
    } else if (choice < 9) {
      // Mostly just before the last run taken out, as the walk goes.
      std::uint32_t first = random() % model.size();
      if (random() % 3 != 0 && lastTaken > 0) first = lastTaken > 3 ? lastTaken - 1 - random() % 3 : 0;
      if (first >= model.size()) first = static_cast<std::uint32_t>(model.size() - 1);
      const std::uint32_t last = std::min<std::uint32_t>(first + 1 + random() % 3, model.size());
      for (std::uint32_t i = first; i < last; ++i)
        if (CachedNotation* notation = entries[i].GetNotation()) cache.DeleteCachedNotation(notation);
      entries.TakeOut(first, last);
      model.erase(model.begin() + first, model.begin() + last);
      lastTaken = first;
    } else {
      const std::uint32_t count = random() % (model.size() + 1) % 4;
      entries.Release(count);  // a held notation goes with its entry
      model.resize(model.size() - count);
    }
    ASSERT_EQ(entries.Count(), model.size()) << "step " << step;
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(entries[i].GetMessageId(), model[i]) << "step " << step << " index " << i;
      if (CachedNotation* notation = entries[i].GetNotation()) {
        ASSERT_EQ(&notation->Location(), &entries[i]) << "step " << step << " index " << i;
      }
    }
  }
  entries.Release(entries.Count());
  EXPECT_EQ(cache.Count(), 0u);
}

}  // namespace
