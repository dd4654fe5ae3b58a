// AdvicePool: the background evaluation's hold points. So far only the hold
// that removing a content file's run asks for: StopIdle and StartIdle count
// how often they were called and do nothing else.
#pragma once

#include <cstdint>

class AdvicePool {
public:
  static void StopIdle() { ++stopIdleCount; }
  static void StartIdle() { ++startIdleCount; }

  // At shutdown: releases the caches and the sites the pool holds; it holds
  // none yet.
  static void DestroyAll() {}

  // Set whenever a site is created or replaced from a masthead and after a
  // client reset; cleared at start-up.
  static bool sitesChanged;

  static std::uint32_t stopIdleCount;
  static std::uint32_t startIdleCount;
};
