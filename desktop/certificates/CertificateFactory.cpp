/*
 * Builds two X.509 certificates: a self-signed authority and a localhost certificate signed by it.
 * Both go through the same steps: a version 3 certificate with serial and validity, then subject,
 * issuer, extensions, public key and last the signature, which covers all the rest. The authority
 * has to come first, because the second certificate takes its issuer name and its signing key. A
 * failing OpenSSL call ends the work with an exception, and the handles free what was built so
 * far.
 */
#include "desktop/certificates/CertificateFactory.h"

#include <string>
#include <string_view>

#include "common/Error.h"
#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/OpenSslError.h"

namespace pellora
{
namespace
{
using namespace std::chrono;
using namespace certificates;

void Check(int result, std::string_view what)
{
    // Tests for zero or less rather than for anything but 1, because X509_sign returns the
    // signature's size on success.
    if (result <= 0) {
        openssl::ThrowError(what);
    }
}

openssl::EvpPkeyPtr GenerateRsaKey()
{
    openssl::EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(kRsaKeyBits)));
    if (!key) {
        openssl::ThrowError("Could not generate an RSA key");
    }
    return key;
}

void SetValidity(X509* certificate, CalendarDate today)
{
    // The step back goes through a day count, which crosses month ends: 1 March 2025 gives 28
    // February 2025. Adding years changes only the year field, so that result has to be checked
    // for a day that does not exist.
    const CalendarDate notBefore{sys_days{today} - days{1}};
    CalendarDate notAfter = today + years{kValidityYears};
    if (!notAfter.ok()) {
        // 29 February of a leap year whose twentieth year on is not one (2080 -> 2100).
        notAfter = year_month_day_last{notAfter.year(), month_day_last{notAfter.month()}};
    }
    // ASN1_TIME_set writes UTCTime before 2050 and GeneralizedTime from then on.
    if (ASN1_TIME_set(X509_getm_notBefore(certificate), MidnightAsUtc(notBefore)) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate), MidnightAsUtc(notAfter)) == nullptr) {
        openssl::ThrowError("Could not set the certificate validity");
    }
}

openssl::X509Ptr NewCertificate(long serialNumber, CalendarDate today)
{
    openssl::X509Ptr certificate(X509_new());
    if (!certificate) {
        openssl::ThrowError("Could not create a certificate");
    }
    Check(X509_set_version(certificate.get(), X509_VERSION_3), "Could not set the certificate version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serialNumber),
          "Could not set the certificate serial number");
    SetValidity(certificate.get(), today);
    return certificate;
}

void AddPrintableEntry(X509_NAME* name, int nid, std::string_view value)
{
    // The -1 appends the entry at the end and the 0 puts it in a set of its own, so the name keeps
    // the order of the calls.
    Check(X509_NAME_add_entry_by_NID(name, nid, V_ASN1_PRINTABLESTRING,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0),
          "Could not build the certificate name");
}

void SetSubject(X509* certificate, std::string_view commonName)
{
    // This pointer belongs to the certificate, so the entries go straight into it and it must not
    // be freed here.
    X509_NAME* name = X509_get_subject_name(certificate);
    AddPrintableEntry(name, NID_countryName, kCountryName);
    AddPrintableEntry(name, NID_organizationName, kOrganizationName);
    AddPrintableEntry(name, NID_commonName, commonName);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const openssl::X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension) {
        openssl::ThrowError("Could not build a certificate extension");
    }
    // X509_add_ext stores a copy, so the handle still frees its own extension; -1 puts the new one
    // last.
    Check(X509_add_ext(certificate, extension.get(), -1), "Could not add a certificate extension");
}

void Sign(X509* certificate, EVP_PKEY* signingKey)
{
    Check(X509_sign(certificate, signingKey, EVP_sha256()), "Could not sign the certificate");
}
}  // namespace

CertificateWithKey CreateCACertificate(CalendarDate today)
{
    openssl::X509Ptr certificate = NewCertificate(kAuthoritySerialNumber, today);
    SetSubject(certificate.get(), kAuthorityCommonName);
    // The issuer is copied from the subject, which must therefore be filled in already; the two
    // names are equal in a self-signed certificate.
    Check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())),
          "Could not set the certificate issuer");
    AddExtension(certificate.get(), certificate.get(), NID_basic_constraints,
                 "critical,CA:TRUE,pathlen:" + std::to_string(kAuthorityPathLength));
    AddExtension(certificate.get(), certificate.get(), NID_key_usage, std::string(kAuthorityKeyUsage));
    AddExtension(certificate.get(), certificate.get(), NID_name_constraints, std::string(kAuthorityNameConstraints));

    openssl::EvpPkeyPtr key = GenerateRsaKey();
    Check(X509_set_pubkey(certificate.get(), key.get()), "Could not set the certificate key");
    Sign(certificate.get(), key.get());
    return CertificateWithKey{std::move(certificate), std::move(key)};
}

CertificateWithKey CreateServerCertificate(const CertificateWithKey& authority, CalendarDate today)
{
    if (!authority.Certificate || !authority.PrivateKey) {
        throw Error("The certificate authority has no private key to sign with.");
    }
    openssl::X509Ptr certificate = NewCertificate(kServerSerialNumber, today);
    SetSubject(certificate.get(), kServerCommonName);
    // Must equal the authority's subject, since clients look for the issuer by that name.
    Check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.Certificate.get())),
          "Could not set the certificate issuer");
    AddExtension(certificate.get(), authority.Certificate.get(), NID_ext_key_usage, "critical,serverAuth,clientAuth");
    AddExtension(certificate.get(), authority.Certificate.get(), NID_subject_alt_name,
                 "DNS:" + std::string(kServerCommonName));

    openssl::EvpPkeyPtr key = GenerateRsaKey();
    Check(X509_set_pubkey(certificate.get(), key.get()), "Could not set the certificate key");
    // Signed with the authority's key, while the certificate carries the public half of its own
    // new key.
    Sign(certificate.get(), authority.PrivateKey.get());
    return CertificateWithKey{std::move(certificate), std::move(key)};
}
}  // namespace pellora
