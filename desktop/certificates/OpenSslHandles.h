#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/CHandle.h"

// Every OpenSSL object the program holds lives in one of these, so it is freed
// with the matching function on every path.
namespace pellora::openssl
{
using X509Ptr = CHandle<X509, X509_free>;
using EvpPkeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BioPtr = CHandle<BIO, BIO_free_all>;
using X509NamePtr = CHandle<X509_NAME, X509_NAME_free>;
using X509ExtensionPtr = CHandle<X509_EXTENSION, X509_EXTENSION_free>;
using Asn1IntegerPtr = CHandle<ASN1_INTEGER, ASN1_INTEGER_free>;
using Pkcs12Ptr = CHandle<PKCS12, PKCS12_free>;
using SslCtxPtr = CHandle<SSL_CTX, SSL_CTX_free>;
using SslPtr = CHandle<SSL, SSL_free>;
using Asn1TimePtr = CHandle<ASN1_TIME, ASN1_TIME_free>;
using Pkcs8PrivKeyInfoPtr = CHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using X509StorePtr = CHandle<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = CHandle<X509_STORE_CTX, X509_STORE_CTX_free>;
using BasicConstraintsPtr = CHandle<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using ExtendedKeyUsagePtr = CHandle<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using GeneralNamesPtr = CHandle<GENERAL_NAMES, GENERAL_NAMES_free>;

// OpenSSL stacks free their elements with a function of their own type, and
// their pop_free is a macro, so each kind of stack gets a function to free it.
inline void FreeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * bags) noexcept
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
inline void FreePkcs7Stack(STACK_OF(PKCS7) * safes) noexcept
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}
using SafeBagStackPtr = CHandle<STACK_OF(PKCS12_SAFEBAG), FreeSafeBagStack>;
using Pkcs7StackPtr = CHandle<STACK_OF(PKCS7), FreePkcs7Stack>;
}  // namespace pellora::openssl
