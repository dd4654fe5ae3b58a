#include "MessageNestingTooDeep.h"

#include <string>

namespace {

thread_local std::uint32_t t_depth = 0;

}  // namespace

void CheckMessageNesting(std::uint32_t openLevels) {
  if (openLevels >= cMaximumMessageNesting) {
    throw MessageNestingTooDeep("message containers nested more than " + std::to_string(cMaximumMessageNesting) +
                                " levels deep");
  }
}

MessageNestingLevel::MessageNestingLevel() {
  CheckMessageNesting(t_depth);
  ++t_depth;
}

MessageNestingLevel::~MessageNestingLevel() { --t_depth; }

std::uint32_t MessageNestingLevel::Depth() { return t_depth; }
