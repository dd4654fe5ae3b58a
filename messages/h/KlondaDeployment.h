// The deployment data the agent trusts by construction: the built-in root
// certificate (the trust anchor of mastheads), the eight certificates of
// the four name pairs, and the octets of the maker's private object
// identifier arc.
//
// The build compiles them in from the files that the build settings
// KLD_ROOT_CERTIFICATE, KLD_NAME_PAIR_CERTIFICATES (eight DER files, in pair
// order) and KLD_PRIVATE_ARC name. The project ships no root and no pairs:
// without them KlondaCertificate throws CreateX509Failed and no names pair.
// A deployment (the agent at start-up, from its setting) or a test replaces
// them with the Configure functions below; these must run on one thread
// before any certificate is verified or any name compared, and the arc
// before the first private identifier is registered.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "AutoX509.h"
#include "Data.h"
#include "Exceptions.h"
#include "FileLocation.h"

DECLARE_EXCEPTION(KlondaDeploymentDataInvalid, DebuggableException);
DECLARE_EXCEPTION(KlondaArcAlreadyInUse, DebuggableException);

// The root's DER (empty: none) and zero or eight pair certificates' DER.
// Throws KlondaDeploymentDataInvalid for another count of pairs and
// CreateX509Failed for a pair certificate that does not decode; nothing
// changes then. The root is decoded on its first use.
void ConfigureKlondaCertificates(const std::string& rootDer, const std::vector<std::string>& pairDers);
// The same from DER files; an empty root location means no root. The file
// errors of the foundation pass through.
void ConfigureKlondaCertificateFiles(const FileLocation& root, const std::vector<FileLocation>& pairs);
// The 8 content octets of the private arc; KlondaDeploymentDataInvalid for
// another length, KlondaArcAlreadyInUse once an identifier is registered.
void ConfigureKlondaArc(ConstData octets);

// The built-in root certificate, decoded on first use; the caller must not
// free it. Throws CreateX509Failed when there is none or it does not decode.
X509* KlondaCertificate();

// The name pairs: each stands for one signer known under two subject names.
// Valid until the next ConfigureKlondaCertificates.
const std::vector<std::pair<X509*, X509*>>& KlondaNamePairs();

// The 8 octets of the private arc.
ConstData KlondaArcOctets();
// Fixes the arc; the first registration of a private identifier calls it.
void NoteKlondaArcInUse();
