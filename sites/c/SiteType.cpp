/*
 * Converts a site's type between its flags and the one-line text form kept in site data files. A
 * type is content, master action, operator or custom; content is what remains when no flag is set.
 * The text is built on first use and cached, so code that changes the fields must also clear it.
 */
#include "SiteType.h"

#include <cstring>

namespace {

constexpr char cContentSiteText[] = ">Remedon Remote Site";
constexpr char cMasterActionSiteText[] = ">Master Action Site";
constexpr char cOperatorSiteText[] = ">Operator Action Site";
constexpr char cCustomSiteText[] = ">Custom Site";

// The rest of text after prefix and a ':', or null when text does not
// begin so.
const char* AfterPrefixAndColon(const char* text, const char* prefix) {
  // If the prefix matched, text has at least n characters, so text[n] can be read, if only as the
  // terminator.
  std::size_t n = std::strlen(prefix);
  if (std::strncmp(text, prefix, n) != 0 || text[n] != ':') return nullptr;
  return text + n + 1;
}

}  // namespace

SiteType::SiteType(bool action, unsigned long sequenceNumber, const char* operatorName, const char* customTag)
    : m_sequenceNumber(static_cast<std::uint32_t>(sequenceNumber)),
      m_operatorName(operatorName),
      m_customTag(customTag) {
  // A custom tag takes precedence over an operator name: given both, the type is custom and its
  // action flag is off. Without action, neither has any effect on the flags.
  m_custom = action && !(m_customTag.GetLength() == 0);
  m_operator = action && !m_custom && !(m_operatorName.GetLength() == 0);
  m_action = action && !m_custom;
  if (m_custom) m_operator = false;
}

SiteType::SiteType(const char* text) {
  if (!text) return;
  if (std::strcmp(text, cMasterActionSiteText) == 0) {
    m_action = true;
    return;
  }
  if (const char* tag = AfterPrefixAndColon(text, cCustomSiteText)) {
    m_custom = true;
    m_customTag = tag;
    return;
  }
  const char* p = AfterPrefixAndColon(text, cOperatorSiteText);
  if (!p || *p == '\0') return;
  std::uint32_t number = 0;
  for (;; ++p) {
    if (*p == '\0') return;
    if (*p == ':') break;
    if (*p < '0' || *p > '9' || number >= 4294967195u) return;
    number = number * 10u + static_cast<std::uint32_t>(*p - '0');
  }
  // The fields are set only once the number and its closing colon have been read. A tail of
  // "12:ann" gives number 12 and name "ann", while "12" alone leaves the fields as initialized.
  m_action = true;
  m_operator = true;
  m_sequenceNumber = number;
  m_operatorName = p + 1;
}

const Stringy& SiteType::AsString() const {
  if ((m_text.GetLength() == 0)) {
    // Operator sites have the action flag too, so they must be tested before the plain action
    // case.
    if (m_action && m_operator) {
      m_text = cOperatorSiteText;
      m_text += ":";
      m_text += Stringy(static_cast<unsigned long>(m_sequenceNumber));
      m_text += ":";
      m_text += m_operatorName;
    } else if (m_action) {
      m_text = cMasterActionSiteText;
    } else if (m_custom) {
      m_text = cCustomSiteText;
      m_text += ":";
      m_text += m_customTag;
    } else {
      m_text = cContentSiteText;
    }
  }
  return m_text;
}

void SiteType::SetMasterActionType() {
  m_action = true;
  m_operator = false;
  m_custom = false;
  m_sequenceNumber = 0;
  m_operatorName = Stringy();
  // Drops the cached text so that the next AsString call builds the new form.
  m_text = Stringy();
  m_customTag = Stringy();
}

// The cached text is left out, since it may be filled in one object and not yet in an equal one.
bool operator==(const SiteType& a, const SiteType& b) {
  return a.IsAction() == b.IsAction() && a.IsOperator() == b.IsOperator() && a.IsCustom() == b.IsCustom() &&
         a.GetSequenceNumber() == b.GetSequenceNumber() && a.GetOperatorName() == b.GetOperatorName() &&
         a.GetCustomSiteTag() == b.GetCustomSiteTag();
}
