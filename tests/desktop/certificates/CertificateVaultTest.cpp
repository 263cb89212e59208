/*
 * Runs the certificate vault against real files in a temporary home and checks what an open
 * creates, keeps or replaces. A typical test opens the vault once to make it, disturbs a file or
 * an environment variable, opens it again and compares certificates, keys and file bytes. The
 * fixture builds a fresh home for each test, and ExpectWellFormedVault holds the common checks:
 * authority at index 0, server certificate at index 1, a public copy of the authority and private
 * file modes.
 */
#include "desktop/certificates/CertificateVault.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Error.h"
#include "desktop/certificates/CertificateFactory.h"
#include "desktop/certificates/VaultFormat.h"
#include "desktop/certificates/VaultPassword.h"
#include "tests/desktop/certificates/CertificateTestHome.h"
#include "tests/support/ErrorText.h"

namespace pellora
{
namespace
{
using test::ErrorTextOf;
namespace fs = std::filesystem;
using namespace std::chrono;
using test::CommonName;
using test::ReadFile;
using test::SameCertificate;

// Compared in full with the error text, so a change of wording in the vault code fails the tests
// that use it.
constexpr const char* kCannotOpen =
    "Could not open the certificate vault. Please verify if another process is using it.";

// Uses lstat so that a link is measured itself rather than its target. The mask keeps the
// permission, set-id and sticky bits and drops the file type, so a regular file of mode 0100600
// gives 0600. When lstat fails, the failure is recorded and the zeroed struct makes the result 0.
unsigned Mode(const fs::path& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class CertificateVaultTest : public testing::Test
{
protected:
    test::CertificateTestHome m_home;

    // The vault's two entries and the authority copy, checked for their shape.
    void ExpectWellFormedVault(const CertificateStore& store)
    {
        // Guards the index access below. A failed ASSERT returns from this method only; the
        // calling test goes on.
        ASSERT_EQ(store.Count(), 2U);
        EXPECT_EQ(CommonName(store.Item(0).Certificate.get()), "Corvessa CA Root");
        EXPECT_EQ(CommonName(store.Item(1).Certificate.get()), "localhost");
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(X509_check_private_key(store.Item(i).Certificate.get(), store.Item(i).PrivateKey.get()), 1);
        }
        const openssl::X509Ptr copy = test::ReadSinglePemCertificate(m_home.AuthorityCopy());
        EXPECT_TRUE(SameCertificate(copy.get(), store.Item(0).Certificate.get()));
        // The PEM reader skips blocks that are no certificate, so a private key in the copy would
        // pass the checks above; the text search catches it.
        EXPECT_EQ(ReadFile(m_home.AuthorityCopy()).find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(Mode(m_home.VaultDirectory()), 0700U);
        EXPECT_EQ(Mode(m_home.VaultFile()), 0600U);
    }
};

TEST_F(CertificateVaultTest, FirstOpenMakesTheVaultAndLaterOpensReadItUnchanged)
{
    const CertificateStore first = OpenCertificateVault();
    ExpectWellFormedVault(first);
    // The home had nothing: the folders made for the vault are the user's only.
    EXPECT_EQ(Mode(m_home.Home() / ".corvessa"), 0700U);
    EXPECT_EQ(Mode(m_home.Home() / ".corvessa/plra"), 0700U);

    const std::string vaultBytes = ReadFile(m_home.VaultFile());
    const std::string copyBytes = ReadFile(m_home.AuthorityCopy());
    // The times are compared as well as the bytes, since a rewrite with equal content would leave
    // the bytes the same.
    const auto vaultTime = fs::last_write_time(m_home.VaultFile());
    const auto copyTime = fs::last_write_time(m_home.AuthorityCopy());

    const CertificateStore second = OpenCertificateVault();
    ASSERT_EQ(second.Count(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameCertificate(first.Item(i).Certificate.get(), second.Item(i).Certificate.get()));
        EXPECT_EQ(EVP_PKEY_eq(first.Item(i).PrivateKey.get(), second.Item(i).PrivateKey.get()), 1);
    }
    EXPECT_EQ(ReadFile(m_home.VaultFile()), vaultBytes);
    EXPECT_EQ(ReadFile(m_home.AuthorityCopy()), copyBytes);
    EXPECT_EQ(fs::last_write_time(m_home.VaultFile()), vaultTime);
    EXPECT_EQ(fs::last_write_time(m_home.AuthorityCopy()), copyTime);
}

// An authority as earlier versions made it: basicConstraints (path length 1)
// its only extension. Re-signed with its own key, so the server certificate
// made from it still verifies.
CertificateWithKey EarlierAuthority()
{
    CertificateWithKey authority = CreateCACertificate();
    X509* certificate = authority.Certificate.get();
    for (const int nid : {NID_basic_constraints, NID_key_usage, NID_name_constraints}) {
        // X509_delete_ext hands the removed extension to the caller, hence the free. An extension
        // that is absent gives index -1, a null result and a free that does nothing; the count
        // checked at the end shows whether anything else was left.
        X509_EXTENSION_free(X509_delete_ext(certificate, X509_get_ext_by_NID(certificate, nid, -1)));
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const openssl::X509ExtensionPtr constraints(
        X509V3_EXT_nconf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:1"));
    X509_add_ext(certificate, constraints.get(), -1);
    // Signing comes last because the signature covers the extensions. X509_sign returns the
    // signature's length, or 0 when it fails.
    EXPECT_GT(X509_sign(certificate, authority.PrivateKey.get(), EVP_sha256()), 0);
    EXPECT_EQ(X509_get_ext_count(certificate), 1);
    return authority;
}

TEST_F(CertificateVaultTest, VaultOfAnEarlierAuthorityKeepsWorkingUnchanged)
{
    CertificateStore earlier;
    earlier.Add(EarlierAuthority());
    // The server certificate is issued by the altered authority, which must already be in the
    // store at index 0.
    earlier.Add(CreateServerCertificate(earlier.Item(0)));
    fs::create_directories(m_home.VaultDirectory());
    // Only the vault is written here. The authority copy checked at the end has to come from the
    // open itself.
    test::WriteFile(m_home.VaultFile(), EncodeVault(earlier, GetVaultPassword()));
    const std::string vaultBytes = ReadFile(m_home.VaultFile());

    const CertificateStore opened = OpenCertificateVault();
    ASSERT_EQ(opened.Count(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameCertificate(opened.Item(i).Certificate.get(), earlier.Item(i).Certificate.get()));
        EXPECT_EQ(EVP_PKEY_eq(opened.Item(i).PrivateKey.get(), earlier.Item(i).PrivateKey.get()), 1);
    }
    EXPECT_EQ(ReadFile(m_home.VaultFile()), vaultBytes);
    EXPECT_FALSE(fs::exists(m_home.VaultFile().string() + ".unreadable-1"));
    const openssl::X509Ptr copy = test::ReadSinglePemCertificate(m_home.AuthorityCopy());
    EXPECT_TRUE(SameCertificate(copy.get(), earlier.Item(0).Certificate.get()));
}

TEST_F(CertificateVaultTest, MissingAuthorityCopyIsWrittenAgainFromTheVault)
{
    const CertificateStore first = OpenCertificateVault();
    const std::string vaultBytes = ReadFile(m_home.VaultFile());
    fs::remove(m_home.AuthorityCopy());

    const CertificateStore second = OpenCertificateVault();
    EXPECT_TRUE(SameCertificate(second.Item(0).Certificate.get(), first.Item(0).Certificate.get()));
    ExpectWellFormedVault(second);
    EXPECT_EQ(ReadFile(m_home.VaultFile()), vaultBytes);
}

TEST_F(CertificateVaultTest, UnloadableVaultIsReplacedByANewOne)
{
    const struct
    {
        const char* Name;
        // Overwrites the vault at the given path with content that must not load.
        std::function<void(const fs::path&)> Spoil;
    } cases[] = {
        {"empty",
         [](const fs::path& vault) {
             test::WriteFile(vault, "");
         }},
        {"damaged",
         [](const fs::path& vault) {
             test::WriteFile(vault, ReadFile(vault).substr(0, 100));
         }},
        {"another password",
         [](const fs::path& vault) {
             // The content stays a valid vault; only the password it is sealed with differs from
             // the one the next open uses.
             const std::optional<CertificateStore> store = DecodeVault(ReadFile(vault), GetVaultPassword());
             test::WriteFile(vault, EncodeVault(*store, "another password"));
         }},
        {"random bytes",
         [](const fs::path& vault) {
             std::string noise;
             for (int i = 0; i < 3000; ++i) {
                 // A fixed sequence keeps failures repeatable: the bytes start 13, 252, 235, each
                 // 239 more than the last, modulo 256.
                 noise.push_back(static_cast<char>((i * 7919 + 13) % 256));
             }
             test::WriteFile(vault, noise);
         }},
    };
    // Counts the files set aside so far. The empty vault leaves none, so the damaged one becomes
    // .unreadable-1, the one with another password .unreadable-2 and the noise .unreadable-3.
    int kept = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        // The cases share one home. After the first case, this open returns the replacement vault
        // the previous case ended with.
        const CertificateStore original = OpenCertificateVault();
        item.Spoil(m_home.VaultFile());
        const std::string spoiled = ReadFile(m_home.VaultFile());

        const CertificateStore replaced = OpenCertificateVault();
        ExpectWellFormedVault(replaced);
        EXPECT_FALSE(SameCertificate(replaced.Item(0).Certificate.get(), original.Item(0).Certificate.get()));
        EXPECT_NE(EVP_PKEY_eq(replaced.Item(0).PrivateKey.get(), original.Item(0).PrivateKey.get()), 1);

        // Nothing is lost: the file that did not load stays beside the new vault.
        if (!spoiled.empty()) {
            const fs::path keptFile = m_home.VaultFile().string() + ".unreadable-" + std::to_string(++kept);
            EXPECT_EQ(ReadFile(keptFile), spoiled);
            EXPECT_EQ(Mode(keptFile), 0600U);
        }
        // The next number must be free, which shows that an empty file is not kept and that the
        // others are kept once.
        EXPECT_FALSE(fs::exists(m_home.VaultFile().string() + ".unreadable-" + std::to_string(kept + 1)));
    }
    // The one sealed with another password still opens with it.
    const std::optional<CertificateStore> other =
        DecodeVault(ReadFile(m_home.VaultFile().string() + ".unreadable-2"), "another password");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->Count(), 2U);
}

TEST_F(CertificateVaultTest, VaultThatCannotBeOpenedStopsWithoutChangingAnything)
{
    OpenCertificateVault();
    const std::string copyBytes = ReadFile(m_home.AuthorityCopy());
    // Root reads any file, so the vault is made a directory to be unreadable.
    fs::remove(m_home.VaultFile());
    fs::create_directory(m_home.VaultFile());

    EXPECT_EQ(ErrorTextOf([] { OpenCertificateVault(); }), kCannotOpen);
    EXPECT_TRUE(fs::is_directory(m_home.VaultFile()));
    EXPECT_EQ(ReadFile(m_home.AuthorityCopy()), copyBytes);
    EXPECT_EQ(ErrorTextOf([] { OpenServerCertificateStore(); }), kCannotOpen);
}

TEST_F(CertificateVaultTest, AuthorityCopyThatCannotBeWrittenLeavesAnEmptyVault)
{
    // A directory at the copy's path makes writing the copy fail, while its parent, created along
    // with it, can still take the vault file.
    fs::create_directories(m_home.AuthorityCopy());
    EXPECT_EQ(ErrorTextOf([] { CreateCertificateVault(); }), "Could not create the CA certificate copy.");
    // The failed attempt leaves an empty file, and the last lines rely on an empty vault being
    // made anew, as in the unloadable cases.
    EXPECT_EQ(fs::file_size(m_home.VaultFile()), 0U);

    // The next open makes the vault again once the copy can be written.
    fs::remove(m_home.AuthorityCopy());
    ExpectWellFormedVault(OpenCertificateVault());
}

TEST_F(CertificateVaultTest, VaultThatCannotBeCreatedReportsTheFileError)
{
    // A file where the vault directory belongs.
    test::WriteFile(m_home.VaultDirectory(), "");
    const std::string message = ErrorTextOf([] { OpenCertificateVault(); });
    // Ends with the system's message for a path that runs through something other than a
    // directory: vault.db is asked for below ca, which is a file here.
    EXPECT_EQ(message, "Unable to create file \"" + m_home.VaultFile().string() + "\": Not a directory");
}

TEST_F(CertificateVaultTest, ServerStoreHoldsOnlyTheServerCertificateAndKey)
{
    const CertificateStore vault = OpenCertificateVault();
    const CertificateStore server = OpenServerCertificateStore();
    ASSERT_EQ(server.Count(), 1U);
    // The server's entry moves from index 1 in the vault to index 0 here, as the authority is left
    // out.
    EXPECT_TRUE(SameCertificate(server.Item(0).Certificate.get(), vault.Item(1).Certificate.get()));
    EXPECT_EQ(EVP_PKEY_eq(server.Item(0).PrivateKey.get(), vault.Item(1).PrivateKey.get()), 1);
}

TEST_F(CertificateVaultTest, VaultMadeOnLeapDayLastsToLeapDayTwentyYearsOn)
{
    const CertificateStore store = OpenCertificateVault(CalendarDate{year{2028}, month{2}, day{29}});
    for (std::size_t i = 0; i < store.Count(); ++i) {
        const ASN1_TIME* notAfter = X509_get0_notAfter(store.Item(i).Certificate.get());
        // The time is text of the form YYMMDDhhmmssZ, so this is midnight UTC on 29 February 2048.
        // Twenty years on from 2028 is a leap year again, so the day exists.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter))), "480229000000Z");
    }
}

TEST_F(CertificateVaultTest, PasswordFromTheEnvironmentSealsTheVault)
{
    // Has to be set before the first open, as the vault is sealed when it is made.
    m_home.Environment().Set("PELLORA_VAULT_PASSWORD", "a password of our own");
    const CertificateStore sealed = OpenCertificateVault();
    EXPECT_TRUE(DecodeVault(ReadFile(m_home.VaultFile()), "a password of our own"));

    // Read with the built-in password, the vault is one of another password.
    m_home.Environment().Unset("PELLORA_VAULT_PASSWORD");
    const CertificateStore replaced = OpenCertificateVault();
    EXPECT_FALSE(SameCertificate(replaced.Item(0).Certificate.get(), sealed.Item(0).Certificate.get()));
}

TEST_F(CertificateVaultTest, ElevatedRunHandsTheSettingsDirectoryToTheRealUser)
{
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "this system has no user \"nobody\" to hand the files to";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "handing files to another user needs root";
    }
    // An installer session run for "nobody": elevated, with that user as the real one.
    m_home.Environment().Set("USER", "nobody").Set("INSTALL_PKG_SESSION_ID", "1");
    OpenCertificateVault();

    for (const fs::path& path :
         {m_home.Home() / ".corvessa/plra", m_home.VaultDirectory(), m_home.VaultFile(), m_home.AuthorityCopy()}) {
        struct stat status
        {
        };
        // Follows links, unlike Mode, and stops at a missing path because the struct would then
        // hold no owner.
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, nobody->pw_uid) << path;
    }
}
}  // namespace
}  // namespace pellora
