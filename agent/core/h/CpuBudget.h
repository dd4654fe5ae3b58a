// CpuBudget: the one thing long work needs of the CPU budget, a place to
// yield. Balance(creditMs) sleeps when enough work has been done since the
// last sleep, less creditMs already slept elsewhere.
#pragma once

class CpuBudget {
public:
  virtual void Balance(long long creditMs) = 0;

protected:
  CpuBudget() = default;
  CpuBudget(const CpuBudget&) = default;
  CpuBudget& operator=(const CpuBudget&) = default;
  ~CpuBudget() = default;
};
