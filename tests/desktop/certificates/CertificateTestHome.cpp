/*
 * Gives the certificate tests a private home and the helpers they compare certificates with. The
 * constructor redirects the process environment, so code run while the object lives finds its
 * vault below the temporary home. The PEM readers, CommonName and SameCertificate then inspect
 * what that code left there.
 */
#include "tests/desktop/certificates/CertificateTestHome.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace pellora::test
{
CertificateTestHome::CertificateTestHome()
{
    std::filesystem::create_directories(TempDirectory());
    m_environment.Set("HOME", Home().string())
        .Unset("SUDO_USER")
        .Unset("INSTALL_PKG_SESSION_ID")
        .Unset("PELLORA_VAULT_PASSWORD")
        .Set("TEMP", TempDirectory().string());
}

std::vector<openssl::X509Ptr> ReadPemCertificates(const std::string& pem)
{
    std::vector<openssl::X509Ptr> certificates;
    const openssl::BioPtr input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // The loop ends at the first read that yields nothing, be it the end of the text or a damaged
    // block.
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    // Ending the loop that way leaves an error in OpenSSL's queue, which a later check could take
    // for its own.
    ERR_clear_error();
    return certificates;
}

openssl::X509Ptr ReadSinglePemCertificate(const std::filesystem::path& file)
{
    std::vector<openssl::X509Ptr> certificates = ReadPemCertificates(ReadFile(file));
    EXPECT_EQ(certificates.size(), 1U) << file;
    // EXPECT does not stop the caller, so no certificate gives null and several give the first.
    return certificates.empty() ? nullptr : std::move(certificates.front());
}

std::string CommonName(const X509* certificate)
{
    const X509_NAME* name = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

bool SameCertificate(const X509* left, const X509* right)
{
    return left != nullptr && right != nullptr && X509_cmp(left, right) == 0;
}
}  // namespace pellora::test
