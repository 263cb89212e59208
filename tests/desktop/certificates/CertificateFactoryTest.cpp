/*
 * Makes certificates with CreateCACertificate and CreateServerCertificate and takes them apart
 * again with OpenSSL. The helpers turn names, serials, extensions and times into plain values,
 * which the tests compare with complete lists, so an extra entry or a changed order fails as well
 * as a missing one. Most tests pass a fixed day to be independent of the clock; ChainVerifies uses
 * the default day, because verification looks at the current time. The parameterised suite at the
 * end covers the validity dates of both kinds of certificate.
 */
#include "desktop/certificates/CertificateFactory.h"

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/CHandle.h"
#include "common/Error.h"
#include "tests/desktop/certificates/CertificateTestHome.h"

namespace pellora
{
namespace
{
using namespace std::chrono;

struct NameEntry
{
    int Nid;
    std::string Value;
};

// The name's entries in order, each required to be a PrintableString of its own RDN.
std::vector<NameEntry> PrintableEntries(const X509_NAME* name)
{
    std::vector<NameEntry> entries;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_PRINTABLESTRING);
        // X509_NAME_ENTRY_set gives the index of the RDN an entry belongs to. Two attributes
        // sharing one RDN would have the same index, so the second would differ from i.
        EXPECT_EQ(X509_NAME_ENTRY_set(entry), i) << "each attribute is its own RDN";
        // ASN.1 strings carry their length, so the text is built from pointer and length and not
        // from a terminating zero.
        entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)),
                           std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                       static_cast<std::size_t>(ASN1_STRING_length(value)))});
    }
    return entries;
}

void ExpectName(const X509_NAME* name, const std::string& commonName)
{
    const std::vector<NameEntry> entries = PrintableEntries(name);
    // Fatal, as the fixed indices below need all three entries. It leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].Nid, NID_countryName);
    EXPECT_EQ(entries[0].Value, "AR");
    EXPECT_EQ(entries[1].Nid, NID_organizationName);
    EXPECT_EQ(entries[1].Value, "Corvessa SRL");
    EXPECT_EQ(entries[2].Nid, NID_commonName);
    EXPECT_EQ(entries[2].Value, commonName);
}

// The content bytes of the DER INTEGER.
std::vector<unsigned char> SerialContent(const X509* certificate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, and it then has to be
    // released with OPENSSL_free.
    const int length = i2d_ASN1_INTEGER(serial, &der);
    // Serial 1 is encoded as 02 01 01, of which 01 remains; serial 0 is 02 01 00 and leaves one
    // zero byte, not an empty list.
    std::vector<unsigned char> bytes(der + 2, der + length);  // skip tag and one-byte length
    OPENSSL_free(der);
    return bytes;
}

// Pairs each extension's numeric identifier with its critical flag, in the order of the
// certificate. X509_get_ext returns a pointer into the certificate, so nothing is freed here.
std::vector<std::pair<int, bool>> Extensions(const X509* certificate)
{
    std::vector<std::pair<int, bool>> extensions;
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        extensions.emplace_back(OBJ_obj2nid(X509_EXTENSION_get_object(extension)),
                                X509_EXTENSION_get_critical(extension) == 1);
    }
    return extensions;
}

// The serial must lie between 0 and 127: it is compared as a single byte, and from 128 on DER puts
// a zero byte in front.
void ExpectCommonFields(const CertificateWithKey& entry, long serial)
{
    ASSERT_TRUE(entry.Certificate);
    ASSERT_TRUE(entry.PrivateKey);
    EXPECT_EQ(X509_get_version(entry.Certificate.get()), X509_VERSION_3);
    EXPECT_EQ(SerialContent(entry.Certificate.get()), std::vector<unsigned char>{static_cast<unsigned char>(serial)});
    EXPECT_EQ(X509_get_signature_nid(entry.Certificate.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_base_id(entry.PrivateKey.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(entry.PrivateKey.get()), 2048);
    // Shows that the private key belongs to the public key in the certificate, which the checks of
    // type and size alone would not.
    EXPECT_EQ(X509_check_private_key(entry.Certificate.get(), entry.PrivateKey.get()), 1);
}

// Returns X509_V_OK or OpenSSL's error code for a certificate checked against one trusted
// certificate. No intermediates are passed, so the issuer must be the trusted one itself. The
// purpose matters: the same certificate can pass for one use and fail for another.
int Verify(X509* trusted, X509* certificate, int purpose = X509_PURPOSE_SSL_SERVER)
{
    const openssl::X509StorePtr store(X509_STORE_new());
    // The store takes its own reference, so the caller keeps ownership of the certificate.
    X509_STORE_add_cert(store.get(), trusted);
    // Declared after the store so that it is destroyed first, since the context refers to the
    // store.
    const openssl::X509StoreCtxPtr context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr);
    X509_STORE_CTX_set_purpose(context.get(), purpose);
    if (X509_verify_cert(context.get()) == 1) {
        return X509_V_OK;
    }
    return X509_STORE_CTX_get_error(context.get());
}

using NameConstraintsPtr = CHandle<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;

// "DNS:" and the name, or "IP:" and the address and mask bytes in hex.
std::string GeneralNameText(const GENERAL_NAME* name)
{
    if (name->type == GEN_DNS) {
        return "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                    static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
    }
    if (name->type == GEN_IPADD) {
        // In a name constraint the address is followed by a mask of the same length: 8 bytes for
        // IPv4, 32 for IPv6. The slash therefore goes in at the half, and 7f 00 00 00 ff 00 00 00
        // becomes "IP:7f000000/ff000000". An address without a mask, as in a subject alternative
        // name, would be split wrongly.
        const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
        const int length = ASN1_STRING_length(name->d.iPAddress);
        std::string text = "IP:";
        for (int i = 0; i < length; ++i) {
            if (i == length / 2) {
                text += '/';
            }
            constexpr const char* kDigits = "0123456789abcdef";
            // High half first: the byte 7f gives '7' and then 'f'.
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 0xf];
        }
        return text;
    }
    // Other kinds are kept with their type number, so an unexpected name makes the comparison fail
    // instead of vanishing.
    return "other:" + std::to_string(name->type);
}

const CalendarDate kOrdinaryDay{year{2026}, month{7}, day{14}};

TEST(CertificateFactoryTest, AuthorityHasExactlyTheFieldsOfTheLocalRoot)
{
    const CertificateWithKey authority = CreateCACertificate(kOrdinaryDay);
    ExpectCommonFields(authority, 0);
    // Subject and issuer carry the same name, as they must in a self-signed root.
    ExpectName(X509_get_subject_name(authority.Certificate.get()), "Corvessa CA Root");
    ExpectName(X509_get_issuer_name(authority.Certificate.get()), "Corvessa CA Root");

    EXPECT_EQ(Extensions(authority.Certificate.get()),
              (std::vector<std::pair<int, bool>>{
                  {NID_basic_constraints, true}, {NID_key_usage, true}, {NID_name_constraints, true}}));
    // X509_get_ext_d2i decodes into a new structure that the caller owns, hence the smart pointer.
    // It returns null if the extension is missing, which the assertion below catches.
    const openssl::BasicConstraintsPtr constraints(static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(authority.Certificate.get(), NID_basic_constraints, nullptr, nullptr)));
    ASSERT_TRUE(constraints);
    EXPECT_TRUE(constraints->ca);
    ASSERT_NE(constraints->pathlen, nullptr);
    // A path length of 0 lets the authority issue end certificates but no further authority
    // beneath it.
    EXPECT_EQ(ASN1_INTEGER_get(constraints->pathlen), 0);

    EXPECT_EQ(X509_get_key_usage(authority.Certificate.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));

    const NameConstraintsPtr names(static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(authority.Certificate.get(), NID_name_constraints, nullptr, nullptr)));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->excludedSubtrees, nullptr);
    std::vector<std::string> permitted;
    // If there were no permitted subtrees, the count of the null stack would be -1, the loop would
    // not run and the comparison below would fail.
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(names->permittedSubtrees); ++i) {
        permitted.push_back(GeneralNameText(sk_GENERAL_SUBTREE_value(names->permittedSubtrees, i)->base));
    }
    EXPECT_EQ(permitted,
              (std::vector<std::string>{"DNS:localhost", "IP:7f000000/ff000000",
                                        "IP:00000000000000000000000000000001/ffffffffffffffffffffffffffffffff"}));
}

TEST(CertificateFactoryTest, ServerCertificateIsForLocalhostAndIssuedByTheAuthority)
{
    const CertificateWithKey authority = CreateCACertificate(kOrdinaryDay);
    const CertificateWithKey server = CreateServerCertificate(authority, kOrdinaryDay);
    ExpectCommonFields(server, 1);
    ExpectName(X509_get_subject_name(server.Certificate.get()), "localhost");
    // Chain building finds the issuer by this name, so it has to equal the authority's subject.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(server.Certificate.get()),
                            X509_get_subject_name(authority.Certificate.get())),
              0);
    // EVP_PKEY_eq returns 1 for equal keys and zero or a negative number otherwise, so the test is
    // against 1 and not against 0.
    EXPECT_NE(EVP_PKEY_eq(server.PrivateKey.get(), authority.PrivateKey.get()), 1) << "the server has its own key";

    EXPECT_EQ(Extensions(server.Certificate.get()),
              (std::vector<std::pair<int, bool>>{{NID_ext_key_usage, true}, {NID_subject_alt_name, false}}));
    const openssl::ExtendedKeyUsagePtr usage(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(server.Certificate.get(), NID_ext_key_usage, nullptr, nullptr)));
    ASSERT_TRUE(usage);
    ASSERT_EQ(sk_ASN1_OBJECT_num(usage.get()), 2);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 0)), NID_server_auth);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 1)), NID_client_auth);

    const openssl::GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(server.Certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    ASSERT_TRUE(names);
    ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
    // Fatal because the name is a union: dNSName may be read only when the type says DNS.
    ASSERT_EQ(name->type, GEN_DNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                          static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))),
              "localhost");
}

TEST(CertificateFactoryTest, ChainVerifies)
{
    const CertificateWithKey authority = CreateCACertificate();
    const CertificateWithKey server = CreateServerCertificate(authority);
    // Has the same subject as the authority but a key of its own. The name alone would match as
    // issuer, so the failure expected below shows that the signature counts.
    const CertificateWithKey stranger = CreateCACertificate();

    // The authority is its own trust anchor here; with any purpose allowed, its key usage does not
    // stand in the way.
    EXPECT_EQ(Verify(authority.Certificate.get(), authority.Certificate.get(), X509_PURPOSE_ANY), X509_V_OK);
    // Its key usage keeps the authority from serving TLS itself.
    EXPECT_EQ(Verify(authority.Certificate.get(), authority.Certificate.get()), X509_V_ERR_INVALID_PURPOSE);
    EXPECT_EQ(Verify(authority.Certificate.get(), server.Certificate.get()), X509_V_OK);
    EXPECT_NE(Verify(stranger.Certificate.get(), server.Certificate.get()), X509_V_OK);
    // A length of 0 tells OpenSSL to measure the host name itself; 1 means a match.
    EXPECT_EQ(X509_check_host(server.Certificate.get(), "localhost", 0, 0, nullptr), 1);
}

TEST(CertificateFactoryTest, ServerNeedsTheAuthorityKey)
{
    CertificateWithKey authority = CreateCACertificate(kOrdinaryDay);
    // The certificate stays, so the issuer's name is still available and the missing key is the
    // one thing that can cause the error.
    authority.PrivateKey.reset();
    EXPECT_THROW(static_cast<void>(CreateServerCertificate(authority, kOrdinaryDay)), Error);
}

// The expected types stand beside the texts because the encoding changes with the year: X.509 uses
// UTCTime with a two-digit year through 2049 and GeneralizedTime with four digits from 2050.
struct ValidityCase
{
    CalendarDate Today;
    const char* NotBefore;
    int NotBeforeType;
    const char* NotAfter;
    int NotAfterType;
};

// Shown in test listings instead of the case's raw bytes.
void PrintTo(const ValidityCase& value, std::ostream* out)
{
    *out << value.NotBefore;
}

class CertificateValidityTest : public testing::TestWithParam<ValidityCase>
{
};

// Returns the encoded characters as they are, without parsing them as a date, so the tests see the
// digits of the year and the closing Z too.
std::string TimeText(const ASN1_TIME* time)
{
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
            static_cast<std::size_t>(ASN1_STRING_length(time))};
}

TEST_P(CertificateValidityTest, RunsFromYesterdayToTheSameDayTwentyYearsOnAtMidnight)
{
    const ValidityCase& expected = GetParam();
    const CertificateWithKey authority = CreateCACertificate(expected.Today);
    const CertificateWithKey server = CreateServerCertificate(authority, expected.Today);
    // One set of expectations serves both, since the server certificate follows the same dates as
    // its authority.
    for (const CertificateWithKey* entry : {&authority, &server}) {
        const ASN1_TIME* notBefore = X509_get0_notBefore(entry->Certificate.get());
        const ASN1_TIME* notAfter = X509_get0_notAfter(entry->Certificate.get());
        EXPECT_EQ(TimeText(notBefore), expected.NotBefore);
        EXPECT_EQ(ASN1_STRING_type(notBefore), expected.NotBeforeType);
        EXPECT_EQ(TimeText(notAfter), expected.NotAfter);
        EXPECT_EQ(ASN1_STRING_type(notAfter), expected.NotAfterType);
    }
}

// The days sit on the edges of the calendar. 1 January 2025 starts on 31 December 2024, and 1
// March 2024 starts on 29 February. 31 December 2029 ends on the last day UTCTime can express; one
// day later the end falls in 2050 and its type changes while the start keeps the short form. 29
// February stays as it is where the year twenty years on is a leap year, as with 2024 and 2044.
INSTANTIATE_TEST_SUITE_P(Days, CertificateValidityTest,
                         testing::Values(ValidityCase{CalendarDate{year{2026}, month{7}, day{14}}, "260713000000Z",
                                                      V_ASN1_UTCTIME, "460714000000Z", V_ASN1_UTCTIME},
                                         ValidityCase{CalendarDate{year{2024}, month{2}, day{29}}, "240228000000Z",
                                                      V_ASN1_UTCTIME, "440229000000Z", V_ASN1_UTCTIME},
                                         ValidityCase{CalendarDate{year{2025}, month{1}, day{1}}, "241231000000Z",
                                                      V_ASN1_UTCTIME, "450101000000Z", V_ASN1_UTCTIME},
                                         ValidityCase{CalendarDate{year{2024}, month{3}, day{1}}, "240229000000Z",
                                                      V_ASN1_UTCTIME, "440301000000Z", V_ASN1_UTCTIME},
                                         ValidityCase{CalendarDate{year{2029}, month{12}, day{31}}, "291230000000Z",
                                                      V_ASN1_UTCTIME, "491231000000Z", V_ASN1_UTCTIME},
                                         ValidityCase{CalendarDate{year{2030}, month{1}, day{1}}, "291231000000Z",
                                                      V_ASN1_UTCTIME, "20500101000000Z", V_ASN1_GENERALIZEDTIME},
                                         ValidityCase{CalendarDate{year{2031}, month{6}, day{15}}, "310614000000Z",
                                                      V_ASN1_UTCTIME, "20510615000000Z", V_ASN1_GENERALIZEDTIME},
                                         ValidityCase{CalendarDate{year{2032}, month{2}, day{29}}, "320228000000Z",
                                                      V_ASN1_UTCTIME, "20520229000000Z", V_ASN1_GENERALIZEDTIME},
                                         // 2100 is no leap year: the last day of its February stands in.
                                         ValidityCase{CalendarDate{year{2080}, month{2}, day{29}}, "20800228000000Z",
                                                      V_ASN1_GENERALIZEDTIME, "21000228000000Z",
                                                      V_ASN1_GENERALIZEDTIME}));
}  // namespace
}  // namespace pellora
