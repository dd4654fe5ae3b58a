// ComputerName: the host name, read once when the object is made.
//
// The name is whatever gethostname gives (at most 1,023 bytes); it stays
// empty when the name cannot be read. The object never changes afterwards.
#pragma once

#include <string>

class ComputerName {
public:
  ComputerName();

  const std::string& Get() const { return m_name; }

private:
  std::string m_name;
};
