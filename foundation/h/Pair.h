// Pair: two values of given types, first and second, such as the name and
// the value of an attribute. A plain aggregate: it copies, compares and owns
// exactly what its two members do.
#pragma once

template <class First, class Second>
struct Pair {
  First first;
  Second second;
};
