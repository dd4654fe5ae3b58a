// AdvicePool: the background evaluation's hold points. So far only the hold
// that removing a content file's run asks for: StopIdle and StartIdle count
// how often they were called and do nothing else.
#pragma once

#include <cstdint>

class AdvicePool {
public:
  static void StopIdle() { ++stopIdleCount; }
  static void StartIdle() { ++startIdleCount; }

  static std::uint32_t stopIdleCount;
  static std::uint32_t startIdleCount;
};
