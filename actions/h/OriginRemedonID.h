// OriginRemedonID: the id of the content item on whose behalf relevance is
// evaluated now; the engine's action callbacks read it. Main thread only.
#pragma once

#include <cstdint>

class OriginRemedonID {
public:
  static std::uint32_t m_originRemedonID;
};
