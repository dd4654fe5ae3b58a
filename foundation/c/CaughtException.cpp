#include "CaughtException.h"

#include <cstddef>
#include <vector>

namespace {

// Appended to during static initialisation only; read without a lock after.
std::vector<ExceptionCopierFunction>& Copiers() {
  static std::vector<ExceptionCopierFunction> copiers;
  return copiers;
}

}  // namespace

void RegisterExceptionCopierFunction(ExceptionCopierFunction copier) {
  RegisterBuiltInExceptionCopiers();
  Copiers().push_back(copier);
}

AutoPtr<CaughtException> CopyCurrentException() {
  RegisterBuiltInExceptionCopiers();
  const std::vector<ExceptionCopierFunction>& copiers = Copiers();
  for (std::size_t entry = copiers.size(); entry > 0; --entry) {
    try {
      AutoPtr<CaughtException> holder = copiers[entry - 1]();
      if (holder) return holder;
    } catch (...) {
      // Not this class, or its copy failed: try the entry before it.
    }
  }
  return AutoPtr<CaughtException>(new CaughtExceptionOfType<ExceptionCannotBeCopied>(ExceptionCannotBeCopied()));
}

void ConsumeAndThrowACopy(AutoPtr<CaughtException> holder) {
  if (holder) holder->Rethrow();
}
