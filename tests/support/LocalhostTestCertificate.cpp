/*
 * Builds a throw-away TLS identity in memory with OpenSSL and passes it on as a shared instance, a
 * store entry or PEM text. A failed step while building or encoding goes through one check that
 * throws, so callers get a finished certificate or an exception. The shared instance is built on
 * first use and reused afterwards.
 */
#include "tests/support/LocalhostTestCertificate.h"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace pellora::test
{
namespace
{
void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("Making the test certificate failed: ") + what);
    }
}

constexpr int kKeyBits = 2048;
constexpr long kSecondsBefore = 3600;
constexpr long kSecondsValid = 24L * 3600;
}  // namespace

CertificateWithKey MakeLocalhostTestCertificate()
{
    openssl::EvpPkeyPtr key(EVP_RSA_gen(kKeyBits));
    Check(key != nullptr, "RSA key");

    openssl::X509Ptr certificate(X509_new());
    Check(certificate != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that allows the extension added
    // below.
    Check(X509_set_version(certificate.get(), 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1, "serial");
    Check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kSecondsBefore) != nullptr, "not before");
    Check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kSecondsValid) != nullptr, "not after");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                     -1, 0) == 1,
          "subject");
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    Check(X509_set_issuer_name(certificate.get(), name) == 1, "issuer");
    Check(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    openssl::X509ExtensionPtr altName(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, const_cast<char*>("DNS:localhost")));
    Check(altName != nullptr && X509_add_ext(certificate.get(), altName.get(), -1) == 1, "subject alternative name");

    // Signing comes last because the signature covers every field set above. Success returns the
    // signature's length, not 1, hence the test for more than zero.
    Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(certificate), std::move(key)};
}

const CertificateWithKey& SharedLocalhostTestCertificate()
{
    static const CertificateWithKey certificate = MakeLocalhostTestCertificate();
    return certificate;
}

CertificateStore StoreWith(const CertificateWithKey& certificate)
{
    // The store's pointers release a reference of their own, so each count goes up first;
    // otherwise the caller's objects would be freed twice.
    X509_up_ref(certificate.Certificate.get());
    EVP_PKEY_up_ref(certificate.PrivateKey.get());
    CertificateStore store;
    store.Add({openssl::X509Ptr(certificate.Certificate.get()), openssl::EvpPkeyPtr(certificate.PrivateKey.get())});
    return store;
}

std::string CertificateToPem(const X509& certificate)
{
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && PEM_write_bio_X509(bio.get(), &certificate) == 1, "PEM");
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so the string is copied by length
    // before the BIO goes.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}
}  // namespace pellora::test
