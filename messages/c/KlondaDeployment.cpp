/*
 * Holds one process-wide set of Klonda certificates, name pairs and arc octets, filled from
 * built-in data on first use and replaceable through the Configure functions. The root is kept as
 * DER and decoded when KlondaCertificate first asks for it, while pair certificates are decoded as
 * soon as they are given. The arc can be replaced only until NoteKlondaArcInUse is called.
 */
#include "KlondaDeployment.h"

#include <mutex>

#include "KlondaBuiltInData.h"
#include "ReadX509File.h"

namespace {

struct DeploymentState {
  std::mutex m_lock;
  std::string m_rootDer;
  AutoX509 m_root;  // decoded on first use
  std::vector<AutoX509> m_pairCertificates;
  // Raw pointers to certificates that m_pairCertificates owns; both must change together.
  std::vector<std::pair<X509*, X509*>> m_pairs;
  std::string m_arc;
  bool m_arcInUse = false;
};

std::vector<AutoX509> DecodePairs(const std::vector<std::string>& pairDers) {
  // Either no pairs or exactly four: eight certificates, where 0 and 1, 2 and 3 and so on belong
  // together.
  if (!pairDers.empty() && pairDers.size() != 8) throw KlondaDeploymentDataInvalid();
  std::vector<AutoX509> certificates;
  for (const std::string& der : pairDers) certificates.push_back(CreateX509(ConstData(der)));
  return certificates;
}

void InstallPairs(DeploymentState& state, std::vector<AutoX509> certificates) {
  state.m_pairCertificates = std::move(certificates);
  state.m_pairs.clear();
  for (std::size_t i = 0; i + 1 < state.m_pairCertificates.size(); i += 2) {
    state.m_pairs.emplace_back(state.m_pairCertificates[i].Get(), state.m_pairCertificates[i + 1].Get());
  }
}

DeploymentState* MakeBuiltInState() {
  auto* state = new DeploymentState;
  state->m_rootDer.assign(reinterpret_cast<const char*>(kld_builtin::kRootCertificate), kld_builtin::kRootCertificateSize);
  std::vector<std::string> pairDers;
  for (std::size_t i = 0; i < kld_builtin::kNamePairCount; ++i) {
    pairDers.emplace_back(reinterpret_cast<const char*>(kld_builtin::kNamePairCertificates[i]), kld_builtin::kNamePairSizes[i]);
  }
  // Damaged built-in pairs are a broken build: this throws on first use.
  InstallPairs(*state, DecodePairs(pairDers));
  state->m_arc.assign(reinterpret_cast<const char*>(kld_builtin::kPrivateArc), kld_builtin::kPrivateArcSize);
  return state;
}

// Lives until process exit; the certificates stay valid for static
// destructors that still compare names.
DeploymentState& State() {
  static DeploymentState* const state = MakeBuiltInState();
  return *state;
}

}  // namespace

void ConfigureKlondaCertificates(const std::string& rootDer, const std::vector<std::string>& pairDers) {
  DeploymentState& state = State();
  // Decoded before the lock is taken and anything is changed, so an exception here leaves the old
  // configuration in force.
  std::vector<AutoX509> certificates = DecodePairs(pairDers);
  std::lock_guard<std::mutex> hold(state.m_lock);
  state.m_rootDer = rootDer;
  // Forces KlondaCertificate to decode the new DER.
  state.m_root.Reset();
  InstallPairs(state, std::move(certificates));
}

void ConfigureKlondaCertificateFiles(const FileLocation& root, const std::vector<FileLocation>& pairs) {
  // An empty path stands for an empty root DER, which isn't decoded here.
  std::string rootDer = *root.FullPathName() ? ReadFileBytes(root) : std::string();
  std::vector<std::string> pairDers;
  for (const FileLocation& pair : pairs) pairDers.push_back(ReadFileBytes(pair));
  ConfigureKlondaCertificates(rootDer, pairDers);
}

void ConfigureKlondaArc(ConstData octets) {
  if (octets.Length() != 8) throw KlondaDeploymentDataInvalid();
  DeploymentState& state = State();
  std::lock_guard<std::mutex> hold(state.m_lock);
  // Identifiers already registered contain the old octets, so a change now would split them over
  // two arcs.
  if (state.m_arcInUse) throw KlondaArcAlreadyInUse();
  state.m_arc.assign(octets.Chars(), octets.Length());
}

X509* KlondaCertificate() {
  DeploymentState& state = State();
  std::lock_guard<std::mutex> hold(state.m_lock);
  // If decoding throws, m_root stays empty and the next call tries again.
  if (state.m_root.Empty()) state.m_root = CreateX509(ConstData(state.m_rootDer));
  return state.m_root;
}

const std::vector<std::pair<X509*, X509*>>& KlondaNamePairs() { return State().m_pairs; }

ConstData KlondaArcOctets() {
  DeploymentState& state = State();
  return ConstData(state.m_arc);
}

void NoteKlondaArcInUse() {
  DeploymentState& state = State();
  std::lock_guard<std::mutex> hold(state.m_lock);
  state.m_arcInUse = true;
}
