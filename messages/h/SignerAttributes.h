// The two signed attributes of the agent's own that a signer may put into
// its PKCS#7 signer info: the intended site (OCTET STRING, the site the
// signature is meant for) and the action authorization (BOOLEAN), and the
// checks that signature policies run on them.
#pragma once

#include <openssl/pkcs7.h>

#include "AutoASN1.h"
#include "Data.h"
#include "Exceptions.h"

DECLARE_EXCEPTION(IntendedSiteNotPresent, DebuggableException);
DECLARE_EXCEPTION(IntendedSiteDoesNotMatch, DebuggableException);
DECLARE_EXCEPTION(GetKLDIntendedSiteFailed, DebuggableException);
DECLARE_EXCEPTION(ActionAuthorizationDenied, DebuggableException);
DECLARE_EXCEPTION(GetKLDActionAuthorizationFailed, DebuggableException);

AutoX509Attribute MakeIntendedSiteAttribute(ConstData site);
// A present attribute must name the site exactly (byte for byte); a missing
// one (or one that is not an OCTET STRING) refuses only when required.
void CheckKLDIntendedSite(PKCS7_SIGNER_INFO* signerInfo, ConstData site, bool required);

AutoX509Attribute MakeKLDActionAuthorizationAttribute(bool authorized);
// The attribute's value; the fallback when it is missing or not a BOOLEAN.
bool GetKLDActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool fallback);
// ActionAuthorizationDenied when the value is false, or the attribute is
// missing while required.
void CheckKLDActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool required);
