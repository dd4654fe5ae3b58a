// SiteType: the kind of a site and its text form, as the site data file
// stores it.
//
// A content site has all three flags clear; the master action site is an
// action site that is not an operator site; an operator site is an action
// site with a sequence number and an operator name; a custom site (never an
// action site) has a tag. The text forms:
//   ">Remedon Remote Site"                      content site
//   ">Master Action Site"                       master action site
//   ">Operator Action Site:" number ":" name    operator site
//   ">Custom Site:" tag                         custom site
// A text that is none of them reads as a content site.
#pragma once

#include <cstdint>

#include "Stringy.h"

class SiteType {
public:
  // A content site.
  SiteType() = default;
  // Custom when action and the tag is non-empty (action then cleared);
  // operator when action, not custom and the operator name is non-empty.
  SiteType(bool action, unsigned long sequenceNumber, const char* operatorName, const char* customTag);
  // Parses a text form.
  explicit SiteType(const char* text);

  // The text form, built and cached on first use.
  const Stringy& AsString() const;
  // Makes this the master action site.
  void SetMasterActionType();

  bool IsAction() const { return m_action; }
  bool IsOperator() const { return m_operator; }
  bool IsCustom() const { return m_custom; }
  std::uint32_t GetSequenceNumber() const { return m_sequenceNumber; }
  const Stringy& GetOperatorName() const { return m_operatorName; }
  const Stringy& GetCustomSiteTag() const { return m_customTag; }

private:
  bool m_action = false;
  bool m_operator = false;
  bool m_custom = false;
  std::uint32_t m_sequenceNumber = 0;
  Stringy m_operatorName;
  mutable Stringy m_text;
  Stringy m_customTag;
};

// The cached text is not compared.
bool operator==(const SiteType& a, const SiteType& b);
inline bool operator!=(const SiteType& a, const SiteType& b) { return !(a == b); }
