/*
 * Turns a comma-separated list of digest names into a set of algorithm bits. Text may arrive in
 * pieces, since m_name collects a name until a comma or ReceiveEnd has it looked up.
 */
#include "HashAlgorithmReceiver.h"

#include "Ascii.h"
#include "TokenTable.h"

namespace {

const TokenTableAssociation<HashAlgorithmSet> kAlgorithmRows[] = {
    {"md5", HashAlgorithmReceiver::cMD5},       {"pgp-md5", HashAlgorithmReceiver::cMD5},
    {"pgp-sha1", HashAlgorithmReceiver::cSHA1}, {"rsa-md5", HashAlgorithmReceiver::cMD5},
    {"rsa-sha1", HashAlgorithmReceiver::cSHA1}, {"sha1", HashAlgorithmReceiver::cSHA1},
    {nullptr, 0}};

}  // namespace

HashAlgorithmSet HashAlgorithmReceiver::Lookup(ConstData name) {
  static const TokenTable<HashAlgorithmSet> algorithms(kAlgorithmRows);
  return algorithms[name];
}

void HashAlgorithmReceiver::Start() {
  m_name.Restart();
  Set() = 0;
}

void HashAlgorithmReceiver::Receive(ConstData names) {
  for (std::size_t i = 0; i < names.Length(); ++i) {
    const u8 c = names[i];
    if (c == ',') {
      AddName();
      m_name.Restart();
    } else if (c > 32) {
      // Spaces and control characters are dropped and case is folded, so " SHA1" is looked up as
      // "sha1".
      m_name << Ascii::lowercaseTable[c];
    }
  }
}

void HashAlgorithmReceiver::ReceiveEnd() {
  AddName();
}

// Synonyms such as "md5" and "rsa-md5" set the same bit.
void HashAlgorithmReceiver::AddName() { Set() |= Lookup(m_name.Written()); }
