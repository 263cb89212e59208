#pragma once

#include <chrono>
#include <ios>
#include <string_view>

// Fixed values of the local certificate authority, its vault and the browser
// trust installation.
namespace pellora::certificates
{
// Names inside the two certificates; both share country and organisation.
inline constexpr std::string_view kCountryName = "AR";
inline constexpr std::string_view kOrganizationName = "Corvessa SRL";
inline constexpr std::string_view kAuthorityCommonName = "Corvessa CA Root";
inline constexpr std::string_view kServerCommonName = "localhost";
inline constexpr long kAuthoritySerialNumber = 0;
inline constexpr long kServerSerialNumber = 1;
// The authority signs only end-entity certificates, and only for this
// machine's own names: a copy of its key (a backed-up vault) must not be able
// to vouch for any web site in the user's browsers.
inline constexpr long kAuthorityPathLength = 0;
inline constexpr std::string_view kAuthorityKeyUsage = "critical,keyCertSign,cRLSign";
inline constexpr std::string_view kAuthorityNameConstraints =
    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
// 2048 bits: Debian's OpenSSL refuses smaller server keys at its default
// security level, so the secure WebSocket would never come up.
inline constexpr int kRsaKeyBits = 2048;
inline constexpr int kValidityYears = 20;

// The vault below the settings directory.
inline constexpr std::string_view kVaultSubdirectory = "ca/";
inline constexpr std::string_view kVaultFileName = "vault.db";
inline constexpr std::string_view kAuthorityCopyFileName = "ca.cert";
inline constexpr int kPkcs12IterationCount = 2048;
// A vault that does not load is replaced, but kept beside the new one as
// "vault.db.unreadable-N" (the smallest free N up to the limit): its keys may
// still be wanted, for example when the password setting changes back.
inline constexpr std::string_view kUnreadableVaultSuffix = ".unreadable-";
inline constexpr int kMaxKeptUnreadableVaults = 10;
// Both files hold secrets or lead to them: only their owner may read them.
inline constexpr unsigned kVaultDirectoryMode = 0700;
inline constexpr unsigned kVaultFileMode = 0600;
// An upper bound on what a vault file may hold; a real one is a few kilobytes.
inline constexpr long kMaxVaultFileSize = 1L << 20;

// Environment variable that overrides the vault password built into the program.
inline constexpr std::string_view kVaultPasswordVariable = "PELLORA_VAULT_PASSWORD";

// Browser trust stores.
inline constexpr std::string_view kCertutilProgram = "certutil";
inline constexpr std::string_view kCertutilPackage = "libnss3-tools";
inline constexpr std::string_view kAuthorityNickname = kAuthorityCommonName;
inline constexpr std::string_view kAuthorityTrust = "C,,";
// Listing a database takes a few milliseconds; one that takes this long (a
// home on a stalled network share) is not waited for.
inline constexpr std::chrono::milliseconds kCertutilCheckLimit{10'000};
// Firefox's older single profile, matched below the Debian Firefox directory.
inline constexpr std::string_view kFirefoxProfilePattern = "/*.default/";
inline constexpr std::string_view kProfilesIniFile = "/profiles.ini";
inline constexpr std::string_view kProfileSectionPrefix = "Profile";
// A real profiles.ini is a few hundred bytes.
inline constexpr std::streamsize kMaxProfilesIniSize = 1 << 20;
inline constexpr std::string_view kSqlDatabasePrefix = "sql:";
inline constexpr std::string_view kLegacyDatabasePrefix = "dbm:";
inline constexpr std::string_view kSqlCertificateFile = "/cert9.db";
inline constexpr std::string_view kSqlKeyFile = "/key4.db";
inline constexpr std::string_view kLegacyCertificateFile = "/cert8.db";
inline constexpr std::string_view kLegacyKeyFile = "/key3.db";
// Working copies of a Firefox database: "TMP" + five digits + ".tmp" in the
// temporary directory.
inline constexpr std::string_view kWorkingDirectoryPrefix = "TMP";
inline constexpr std::string_view kWorkingDirectorySuffix = ".tmp";
inline constexpr int kWorkingDirectoryDigits = 5;
inline constexpr int kWorkingDirectoryNumbers = 100'000;

// Messages for the user.
inline constexpr std::string_view kCannotOpenVault =
    "Could not open the certificate vault. Please verify if another process is using it.";
inline constexpr std::string_view kCannotRecreateVault = "Could not create the certificate vault";
inline constexpr std::string_view kCannotWriteVault = "Could not create the certificates vault.";
inline constexpr std::string_view kCannotWriteAuthorityCopy = "Could not create the CA certificate copy.";
inline constexpr std::string_view kCannotReadAuthorityCopy = "Could not read the CA certificate copy.";
}  // namespace pellora::certificates
