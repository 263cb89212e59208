// What the local authority can vouch for, as the real openssl command sees it:
// whoever holds a copy of its key must not be able to issue certificates that
// verify for names other than this machine's own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "common/ChildProcess.h"
#include "desktop/certificates/CertificateFactory.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

// The PEM text is gathered in a memory BIO. BIO_get_mem_data only lends a pointer to the BIO's own
// buffer, which has no terminating zero, so the string is copied by length before the BIO is freed
// on return.
std::string Pem(X509* certificate)
{
    const openssl::BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

// The value is written in the syntax of an OpenSSL configuration file, and nid selects the parser
// for it. A failed assertion leaves only this function: SignedLeaf carries on, though the test is
// already marked as failed. X509_add_ext appends a copy (-1 means at the end), so the local
// extension is still freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const openssl::X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    ASSERT_TRUE(extension) << value;
    ASSERT_EQ(X509_add_ext(certificate, extension.get(), -1), 1);
}

// A server certificate for the names, signed with the authority's key as an
// attacker holding a copy of the vault would do it.
openssl::X509Ptr SignedLeaf(const CertificateWithKey& authority, EVP_PKEY* key, const std::string& subjectAltName)
{
    openssl::X509Ptr leaf(X509_new());
    X509_set_version(leaf.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(leaf.get()), 2);
    // Valid from an hour ago until an hour ahead, so that dates cannot be the reason for a
    // refusal.
    X509_gmtime_adj(X509_getm_notBefore(leaf.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(leaf.get()), 3600);
    // A common name that is no host name, so that only the alternative names count.
    X509_NAME_add_entry_by_txt(X509_get_subject_name(leaf.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Pellora test leaf"), -1, -1, 0);
    // Verification finds the issuer by name, so this must equal the authority's subject exactly.
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(authority.Certificate.get()));
    X509_set_pubkey(leaf.get(), key);
    AddExtension(leaf.get(), authority.Certificate.get(), NID_ext_key_usage, "critical,serverAuth");
    AddExtension(leaf.get(), authority.Certificate.get(), NID_subject_alt_name, subjectAltName);
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's length, or 0 on failure. The check is an EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    EXPECT_GT(X509_sign(leaf.get(), authority.PrivateKey.get(), EVP_sha256()), 0);
    return leaf;
}

// One authority and its server certificate for the whole suite: key
// generation is slow.
class AuthorityReachTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The authority comes first, as the server certificate is created from it.
        s_authority = std::make_unique<CertificateWithKey>(CreateCACertificate());
        s_server = std::make_unique<CertificateWithKey>(CreateServerCertificate(*s_authority));
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_authority.reset();
    }

    // Each test has its own temporary directory, so the authority is written anew for each one.
    // Only the certificate goes to disk, not its key.
    void SetUp() override { test::WriteFile(AuthorityFile(), Pem(s_authority->Certificate.get())); }

    [[nodiscard]] fs::path AuthorityFile() const { return m_directory / "ca.pem"; }

    // "openssl verify" of the certificate with the authority as the only trust anchor.
    CommandResult Verify(X509* certificate, const std::vector<std::string>& options = {})
    {
        // The name is fixed, so a later call in the same test overwrites the earlier leaf.
        const fs::path file = m_directory / "leaf.pem";
        test::WriteFile(file, Pem(certificate));
        std::vector<std::string> arguments{"verify", "-CAfile", AuthorityFile().string(), "-purpose", "sslserver"};
        // Extra options go before the file name, because openssl stops reading options at the
        // first argument that is not one.
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(file.string());
        return RunCommand("openssl", arguments);
    }

    static std::unique_ptr<CertificateWithKey> s_authority;
    static std::unique_ptr<CertificateWithKey> s_server;
    test::TemporaryDirectory m_directory;
};

std::unique_ptr<CertificateWithKey> AuthorityReachTest::s_authority;
std::unique_ptr<CertificateWithKey> AuthorityReachTest::s_server;

TEST_F(AuthorityReachTest, OpenSslShowsTheConstraints)
{
    const CommandResult shown = RunCommand("openssl", {"x509", "-noout", "-text", "-in", AuthorityFile().string()});
    ASSERT_TRUE(shown.Success) << shown.ErrorOutput;
    const std::string& text = shown.Output;
    for (const char* expected : {
             "X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0\n",
             "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign\n",
             "X509v3 Name Constraints: critical\n                Permitted:\n"
             "                  DNS:localhost\n"
             "                  IP:127.0.0.0/255.0.0.0\n"
             "                  IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find("Excluded"), std::string::npos) << text;
}

TEST_F(AuthorityReachTest, OpenSslAcceptsTheLocalhostServerCertificate)
{
    // The host name option adds a check of the certificate's own names to that of the chain.
    const CommandResult verified = Verify(s_server->Certificate.get(), {"-verify_hostname", "localhost"});
    EXPECT_TRUE(verified.Success) << verified.Output << verified.ErrorOutput;
    EXPECT_NE(verified.Output.find(": OK"), std::string::npos) << verified.Output;
}

TEST_F(AuthorityReachTest, OpenSslRefusesNamesOutsideThisMachine)
{
    const struct
    {
        const char* SubjectAltName;
        bool Accepted;
    } cases[] = {
        {"DNS:localhost", true},
        {"DNS:example.com", false},
        {"DNS:localhost.example.com", false},
        {"DNS:localhost,DNS:example.com", false},
        {"IP:127.0.0.1", true},
        {"IP:127.12.34.56", true},
        {"IP:::1", true},
        {"IP:10.0.0.1", false},
        {"IP:128.0.0.1", false},
        {"IP:::2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SubjectAltName);
        // The server's key pair is reused for each leaf, which saves generating one per case; the
        // names are what differ.
        const openssl::X509Ptr leaf = SignedLeaf(*s_authority, s_server->PrivateKey.get(), c.SubjectAltName);
        const CommandResult verified = Verify(leaf.get());
        EXPECT_EQ(verified.Success, c.Accepted) << verified.Output << verified.ErrorOutput;
        // A refusal counts only when the name constraints caused it; a bad signature or a missing
        // file would also make the command fail.
        if (!c.Accepted) {
            EXPECT_NE(verified.ErrorOutput.find("subtree violation"), std::string::npos) << verified.ErrorOutput;
        }
    }
}
}  // namespace
}  // namespace pellora
