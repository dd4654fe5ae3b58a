#include "MessageLocation.h"

void MessageLocation::SetUserNotify(bool value) const {
  if (value) {
    m_flags |= messageflags::kUserNotify;
  } else {
    m_flags &= ~messageflags::kUserNotify;
  }
}
