// Test helper: feeds text to a line receiver through a LineMaker, cut into
// pieces at the given offsets (ascending, none beyond the text).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "LineMaker.h"

inline void FeedLines(LineReceiver& target, const std::string& text, const std::vector<std::size_t>& cuts) {
  LineMaker lines(target);
  lines.Start();
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    lines.Receive(ConstData(text.data() + from, cut - from));
    from = cut;
  }
  lines.Receive(ConstData(text.data() + from, text.size() - from));
  lines.ReceiveEnd();
}
