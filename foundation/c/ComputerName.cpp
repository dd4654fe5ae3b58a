/*
 * Reads the host name, leaving m_name as constructed on failure.
 */
#include "ComputerName.h"

#include <unistd.h>

ComputerName::ComputerName() {
  char name[1024];
  if (::gethostname(name, 1023) != 0) return;
  // A truncated name may come back without its terminator.
  name[1023] = '\0';
  m_name = name;
}
