// Owners of small ASN.1 values and PKCS#9 attributes, and their operations.
//
// The owners follow the pattern of OpenSSLOwner.h. Every OpenSSL failure is
// thrown as the class named after the operation; nothing is logged.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "Data.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoASN1OctetString, ASN1_OCTET_STRING, DisposeASN1OctetString);
KLD_OPENSSL_OWNER(AutoASN1UTCTime, ASN1_UTCTIME, DisposeASN1UTCTime);
KLD_OPENSSL_OWNER(AutoASN1BitString, ASN1_BIT_STRING, DisposeASN1BitString);
KLD_OPENSSL_OWNER(AutoASN1Integer, ASN1_INTEGER, DisposeASN1Integer);
KLD_OPENSSL_OWNER(AutoX509Attribute, X509_ATTRIBUTE, DisposeX509Attribute);

DECLARE_EXCEPTION(NewASN1OctetStringFailed, DebuggableException);
DECLARE_EXCEPTION(DuplicateASN1OctetStringFailed, DebuggableException);
DECLARE_EXCEPTION(ASN1OctetStringSetFailed, DebuggableException);
DECLARE_EXCEPTION(NewASN1UTCTimeFailed, DebuggableException);
DECLARE_EXCEPTION(NewASN1UTCTimeNowFailed, DebuggableException);
DECLARE_EXCEPTION(NewASN1BitStringFailed, DebuggableException);
DECLARE_EXCEPTION(ASN1BitStringSetBitFailed, DebuggableException);
DECLARE_EXCEPTION(NewASN1IntegerFailed, DebuggableException);
DECLARE_EXCEPTION(ASN1IntegerSetFailed, DebuggableException);
DECLARE_EXCEPTION(NewX509AttributeFailed, DebuggableException);
DECLARE_EXCEPTION(DuplicateX509AttributeFailed, DebuggableException);

// Octet strings.
AutoASN1OctetString NewASN1OctetString();
AutoASN1OctetString NewASN1OctetString(ConstData bytes);
AutoASN1OctetString DuplicateASN1OctetString(ASN1_OCTET_STRING* string);
// The string's bytes, valid while it lives.
ConstData AsConstData(const ASN1_STRING* string);
void SetOctetString(ASN1_OCTET_STRING* string, ConstData bytes);

// Times, bit strings and integers.
AutoASN1UTCTime NewASN1UTCTime();
AutoASN1UTCTime NewASN1UTCTimeNow();
AutoASN1BitString NewASN1BitString();
// A bit beyond the string's length is false.
bool GetBit(ASN1_BIT_STRING* bits, unsigned long bit);
// The string grows as needed.
void SetBit(ASN1_BIT_STRING* bits, unsigned long bit, bool value);
AutoASN1Integer NewASN1Integer();
AutoASN1Integer NewASN1Integer(long value);
long AsLong(ASN1_INTEGER* integer);
void Set(ASN1_INTEGER* integer, long value);

// Attributes. The forms that take an owner empty it when the attribute
// takes the value over.
AutoX509Attribute NewX509Attribute();
AutoX509Attribute NewX509Attribute(int nid, int type, void* value);
AutoX509Attribute NewX509Attribute(int nid, AutoASN1UTCTime time);
AutoX509Attribute NewX509Attribute(int nid, AutoASN1OctetString string);
// A BOOLEAN value: 0xFF for true, 0 for false.
AutoX509Attribute NewBooleanX509Attribute(int nid, bool value);
AutoX509Attribute NewOctetStringX509Attribute(int nid, ConstData bytes);
// pkcs9 contentType holding the object of the NID.
AutoX509Attribute ContentTypeAttribute(int nid);
// pkcs9 signingTime.
AutoX509Attribute SigningTimeAttribute(AutoASN1UTCTime time);
AutoX509Attribute DuplicateX509Attribute(X509_ATTRIBUTE* attribute);
