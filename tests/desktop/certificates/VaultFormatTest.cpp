/*
 * Checks the vault's PKCS#12 encoding from two sides: DecodeVault reads what EncodeVault wrote,
 * and the openssl command line tool reads the vault and writes files for DecodeVault to read. The
 * fixture makes one store and one encoded vault before the first test and shares them, so tests
 * must leave both unchanged and alter copies only. Each test has its own temporary directory and
 * an environment variable that carries the password to the tool.
 */
#include "desktop/certificates/VaultFormat.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "common/ChildProcess.h"
#include "desktop/certificates/CertificateFactory.h"
#include "desktop/certificates/VaultPassword.h"
#include "tests/desktop/certificates/CertificateTestHome.h"

namespace pellora
{
namespace
{
using test::CommonName;
using test::SameCertificate;

constexpr const char* kPasswordVariable = "PELLORA_TEST_PKCS12_PASSWORD";
// The env: prefix tells openssl to read the password from the variable named after it.
const std::string kPassword = std::string("env:") + kPasswordVariable;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream input(text);
    // The newline that ends the text yields no extra empty line: "a\nb\n" gives two lines, which
    // lets a whole output be compared with a list.
    for (std::string line; std::getline(input, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Null leaves out the certificate or the key. The key is written without encryption, since no
// cipher is given.
std::string PemOf(X509* certificate, EVP_PKEY* key)
{
    const openssl::BioPtr out(BIO_new(BIO_s_mem()));
    if (certificate != nullptr) {
        PEM_write_bio_X509(out.get(), certificate);
    }
    if (key != nullptr) {
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    // The data belongs to the memory BIO, so it is copied into the returned string before the BIO
    // is freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

// One authority and server pair for the whole suite: key generation is slow.
class VaultFormatTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_store = std::make_unique<CertificateStore>();
        CertificateWithKey authority = CreateCACertificate();
        // Issued while the authority is still here, before it is moved into the store. The
        // authority is added first because the tests rely on index 0 for it and 1 for the server.
        CertificateWithKey server = CreateServerCertificate(authority);
        s_store->Add(std::move(authority));
        s_store->Add(std::move(server));
        s_vault = EncodeVault(*s_store, GetVaultPassword());
    }
    static void TearDownTestSuite() { s_store.reset(); }

    // Runs "openssl pkcs12" on the vault bytes, the password handed over
    // through the environment rather than the argument list.
    CommandResult ReadWithOpenSsl(const std::vector<std::string>& options)
    {
        const auto file = m_directory / "vault.p12";
        test::WriteFile(file, s_vault);
        std::vector<std::string> arguments{"pkcs12", "-in", file.string(), "-passin", kPassword};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return RunCommand("openssl", arguments);
    }

    // Writes a PKCS#12 file of the PEM file with "openssl pkcs12 -export".
    std::string ExportWithOpenSsl(const std::string& pem, const std::vector<std::string>& options)
    {
        const auto pemFile = m_directory / "input.pem";
        const auto out = m_directory / "exported.p12";
        test::WriteFile(pemFile, pem);
        std::vector<std::string> arguments{"pkcs12", "-export",    "-in",      pemFile.string(),
                                           "-out",   out.string(), "-passout", kPassword};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const CommandResult result = RunCommand("openssl", arguments);
        EXPECT_TRUE(result.Success) << result.ErrorOutput;
        return test::ReadFile(out);
    }

    static std::unique_ptr<CertificateStore> s_store;
    static std::string s_vault;
    test::TemporaryDirectory m_directory;
    test::ScopedEnvironment m_environment{};
    // Runs before each test, so the child processes started by the test inherit the password.
    void SetUp() override { m_environment.Set(kPasswordVariable, GetVaultPassword()); }
};

std::unique_ptr<CertificateStore> VaultFormatTest::s_store;
std::string VaultFormatTest::s_vault;

TEST_F(VaultFormatTest, ReadsBackBothPairsInOrder)
{
    const std::optional<CertificateStore> decoded = DecodeVault(s_vault, GetVaultPassword());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->Count(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameCertificate(decoded->Item(i).Certificate.get(), s_store->Item(i).Certificate.get()));
        EXPECT_EQ(EVP_PKEY_eq(decoded->Item(i).PrivateKey.get(), s_store->Item(i).PrivateKey.get()), 1);
    }
}

TEST_F(VaultFormatTest, OpenSslSeesTheLegacyAlgorithmsIterationsAndSha1Mac)
{
    // -info writes its report to the error output, which is why that stream is compared. -legacy
    // makes the older algorithms available, and -noout leaves the certificates and keys out.
    const CommandResult info = ReadWithOpenSsl({"-info", "-legacy", "-noout"});
    ASSERT_TRUE(info.Success) << info.ErrorOutput;
    // The order is that of the file: both certificates in one encrypted part, then both keys, each
    // encrypted by itself, in a part that is not. The MAC length of 20 bytes is that of SHA-1.
    EXPECT_EQ(Lines(info.ErrorOutput), (std::vector<std::string>{
                                           "MAC: sha1, Iteration 2048",
                                           "MAC length: 20, salt length: 8",
                                           "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
                                           "Certificate bag",
                                           "Certificate bag",
                                           "PKCS7 Data",
                                           "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048",
                                           "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048",
                                       }));
}

TEST_F(VaultFormatTest, OpenSslListsTheAuthorityFirstAndPairsKeysByLocalKeyId)
{
    const CommandResult dump = ReadWithOpenSsl({"-legacy", "-nodes"});
    ASSERT_TRUE(dump.Success) << dump.ErrorOutput;
    std::vector<std::string> subjects;
    std::vector<std::string> keyIds;
    for (const std::string& line : Lines(dump.Output)) {
        // rfind from position 0 only matches at the start of the line.
        if (line.rfind("subject=", 0) == 0) {
            subjects.push_back(line);
        } else if (line.find("localKeyID:") != std::string::npos) {
            keyIds.push_back(line);
        }
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"subject=C = AR, O = Corvessa SRL, CN = Corvessa CA Root",
                                                  "subject=C = AR, O = Corvessa SRL, CN = localhost"}));
    // Certificate bags first (authority, server), then the keys in the same order.
    ASSERT_EQ(keyIds.size(), 4U);
    // The two pairs have different ids, and each key repeats the id of its certificate: 0 with 2,
    // 1 with 3.
    EXPECT_NE(keyIds[0], keyIds[1]);
    EXPECT_EQ(keyIds[0], keyIds[2]);
    EXPECT_EQ(keyIds[1], keyIds[3]);
}

TEST_F(VaultFormatTest, ReadsAStandardFileWrittenByOpenSsl)
{
    const CertificateWithKey& server = s_store->Item(1);
    // No options are passed, so openssl picks its own algorithms, which DecodeVault has to read as
    // well as those of the vault.
    const std::string exported = ExportWithOpenSsl(PemOf(server.Certificate.get(), server.PrivateKey.get()), {});

    const std::optional<CertificateStore> decoded = DecodeVault(exported, GetVaultPassword());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->Count(), 1U);
    EXPECT_EQ(CommonName(decoded->Item(0).Certificate.get()), "localhost");
    EXPECT_EQ(EVP_PKEY_eq(decoded->Item(0).PrivateKey.get(), server.PrivateKey.get()), 1);
}

TEST_F(VaultFormatTest, RejectsWhatItCannotOpen)
{
    // Written by openssl under the right password but holding a certificate alone, so it is the
    // missing key that must get it refused.
    const std::string keyless = ExportWithOpenSsl(PemOf(s_store->Item(0).Certificate.get(), nullptr), {"-nokeys"});

    std::string flipped = s_vault;
    // Changed in a copy, as the vault is shared. XOR with a non-zero value gives another byte,
    // whatever the original was.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    const struct
    {
        const char* Name;
        std::string Bytes;
        std::string Password;
    } cases[] = {
        {"empty", "", GetVaultPassword()},
        {"not PKCS#12", "this is no vault", GetVaultPassword()},
        {"truncated", s_vault.substr(0, s_vault.size() / 2), GetVaultPassword()},
        {"one byte changed", flipped, GetVaultPassword()},
        {"another password", s_vault, "another password"},
        {"certificate without key", keyless, GetVaultPassword()},
    };
    for (const auto& item : cases) {
        // A refusal is an empty result; an exception would fail the test.
        EXPECT_FALSE(DecodeVault(item.Bytes, item.Password)) << item.Name;
    }
}
}  // namespace
}  // namespace pellora
