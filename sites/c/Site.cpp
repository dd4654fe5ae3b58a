#include "Site.h"

#include "PercentEncoding.h"

Site* Site::list = nullptr;

Site::Site(const Stringy& name, const URL& url) : m_name(name), m_url(url) {
  Site** link = &list;
  while (*link && !(m_name < (*link)->m_name)) link = &(*link)->m_next;
  m_next = *link;
  *link = this;
}

Site::~Site() {
  for (Site** link = &list; *link; link = &(*link)->m_next) {
    if (*link == this) {
      *link = m_next;
      break;
    }
  }
}

const Stringy& Site::SiteLocatorDecoded() const {
  if (!m_decodedURLKnown) {
    m_decodedURL = URLToStringy(m_url.TextWithFragment());
    m_decodedURLKnown = true;
  }
  return m_decodedURL;
}
