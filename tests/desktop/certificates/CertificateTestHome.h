#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/certificates/OpenSslHandles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// A throw-away home directory for the certificate code: HOME points at it, no
// sudo or installer session is seen, the vault password is the built-in one
// and temporary files go below it.
class CertificateTestHome
{
public:
    CertificateTestHome();

    [[nodiscard]] const std::filesystem::path& Home() const noexcept { return m_directory.Path(); }
    [[nodiscard]] std::filesystem::path VaultDirectory() const { return Home() / ".corvessa/plra/ca"; }
    [[nodiscard]] std::filesystem::path VaultFile() const { return VaultDirectory() / "vault.db"; }
    [[nodiscard]] std::filesystem::path AuthorityCopy() const { return VaultDirectory() / "ca.cert"; }
    [[nodiscard]] std::filesystem::path TempDirectory() const { return Home() / "tmp"; }
    ScopedEnvironment& Environment() noexcept { return m_environment; }

private:
    TemporaryDirectory m_directory;
    ScopedEnvironment m_environment;
};

// Every certificate in a PEM text, in order.
std::vector<openssl::X509Ptr> ReadPemCertificates(const std::string& pem);
// The certificate of a PEM file that must hold exactly one.
openssl::X509Ptr ReadSinglePemCertificate(const std::filesystem::path& file);
// The certificate's common name.
std::string CommonName(const X509* certificate);
// True when both certificates are the same bytes.
bool SameCertificate(const X509* left, const X509* right);
}  // namespace pellora::test
