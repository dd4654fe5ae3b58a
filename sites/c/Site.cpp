#include "Site.h"

#include "MessageFile.h"
#include "PercentEncoding.h"
#include "StoragePath.h"

Site* Site::list = nullptr;

Site::Site(const Stringy& name, const URL& url) : m_name(name), m_url(url) {
  Site** link = &list;
  while (*link && !(m_name < (*link)->m_name)) link = &(*link)->m_next;
  m_next = *link;
  *link = this;
}

Site::~Site() {
  while (m_firstMessageFile) delete m_firstMessageFile;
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

FileLocation Site::GetNotationFolder() const { return StoragePath::SiteNotationLocation(m_folder); }

void Site::LinkMessageFile(MessageFile& file) {
  file.m_next = m_firstMessageFile;
  m_firstMessageFile = &file;
}

void Site::UnlinkMessageFile(MessageFile& file) {
  if (m_firstMessageFile == &file) {
    m_firstMessageFile = file.GetNext();
    return;
  }
  for (MessageFile* f = m_firstMessageFile; f; f = f->GetNext()) {
    if (f->GetNext() == &file) {
      f->m_next = file.m_next;
      return;
    }
  }
}

void Site::DeleteMessageFile(MessageFile* file) { delete file; }
