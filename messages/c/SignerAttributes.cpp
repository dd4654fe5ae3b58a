/*
 * Builds and checks two signed attributes of a PKCS #7 signer: the intended site, an octet string,
 * and the action authorization, a boolean. A null signer always throws, while an attribute that is
 * absent or of the wrong type is left to the required or fallback argument.
 */
#include "SignerAttributes.h"

#include "KlondaObjects.h"

AutoX509Attribute MakeIntendedSiteAttribute(ConstData site) { return NewOctetStringX509Attribute(KLDIntendedSiteNID(), site); }

void CheckKLDIntendedSite(PKCS7_SIGNER_INFO* signerInfo, ConstData site, bool required) {
  if (!signerInfo) throw GetKLDIntendedSiteFailed();
  ASN1_TYPE* value = PKCS7_get_signed_attribute(signerInfo, KLDIntendedSiteNID());
  if (!value || value->type != V_ASN1_OCTET_STRING || !value->value.octet_string) {
    if (required) throw IntendedSiteNotPresent();
    return;
  }
  // A site that is present must match even when required is false.
  if (!(AsConstData(value->value.octet_string) == site)) throw IntendedSiteDoesNotMatch();
}

AutoX509Attribute MakeKLDActionAuthorizationAttribute(bool authorized) {
  return NewBooleanX509Attribute(KLDActionAuthorizationNID(), authorized);
}

bool GetKLDActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool fallback) {
  if (!signerInfo) throw GetKLDActionAuthorizationFailed();
  ASN1_TYPE* value = PKCS7_get_signed_attribute(signerInfo, KLDActionAuthorizationNID());
  if (!value || value->type != V_ASN1_BOOLEAN) return fallback;
  // OpenSSL holds an ASN.1 boolean as an int that may be -1 for "not set"; that counts as false.
  return value->value.boolean > 0;
}

void CheckKLDActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool required) {
  // With required set, a missing attribute reads as false and throws; otherwise it reads as true.
  // An explicit false throws in both cases.
  if (!GetKLDActionAuthorization(signerInfo, !required)) throw ActionAuthorizationDenied();
}
