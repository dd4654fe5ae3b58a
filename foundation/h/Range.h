// A half-open range [first, last) of any ordered type.
#pragma once

template <typename T>
struct Range {
  T first{};
  T last{};

  bool operator==(const Range& other) const { return first == other.first && last == other.last; }
  bool operator!=(const Range& other) const { return !(*this == other); }
};
