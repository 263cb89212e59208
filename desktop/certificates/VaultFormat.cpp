/*
 * Converts a CertificateStore to PKCS#12 bytes and back with OpenSSL. EncodeVault puts
 * certificates in one safe and keys in another, ties each pair together with a localKeyID and
 * seals the whole with a MAC. DecodeVault checks that MAC first, then ReadBags and CollectBags
 * gather certificates and keys from all safes, and PairUp joins them again. Encoding failures
 * throw, while a file that does not open gives an empty result. Both directions load the OpenSSL
 * providers before anything else, since the ciphers depend on them.
 */
#include "desktop/certificates/VaultFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/OpenSslError.h"
#include "desktop/certificates/OpenSslProviders.h"

namespace pellora
{
namespace
{
using certificates::kPkcs12IterationCount;

// The digest comes back as raw bytes, 20 for SHA-1, not as hex. They may include zero bytes, so
// the string is built with an explicit length.
std::string LocalKeyId(X509* certificate)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha1(), digest.data(), &length) != 1) {
        openssl::ThrowError("Could not compute the certificate digest");
    }
    return {reinterpret_cast<const char*>(digest.data()), length};
}

// Takes the result of PKCS12_add_cert or PKCS12_add_key directly: those return null on failure, so
// a single check here covers both the adding and the labelling. The bag remains owned by its
// stack. The const_cast only satisfies OpenSSL's signature.
void SetLocalKeyId(PKCS12_SAFEBAG* bag, const std::string& keyId)
{
    if (bag == nullptr || PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(keyId.data())),
                                                static_cast<int>(keyId.size())) != 1) {
        openssl::ThrowError("Could not add an entry to the vault");
    }
}

// Gives the raw bytes that SetLocalKeyId stored, or an empty string when the attribute is missing
// or has another type. PairUp never matches an empty one. The attribute belongs to the bag and
// must not be freed.
std::string GetLocalKeyId(const PKCS12_SAFEBAG* bag)
{
    const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (attribute == nullptr || attribute->type != V_ASN1_OCTET_STRING) {
        return {};
    }
    const ASN1_OCTET_STRING* value = attribute->value.octet_string;
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// Certificates and keys as found, each with its localKeyID. They are kept apart until all safes
// are read, because a certificate and its key normally lie in different safes.
struct DecodedBags
{
    std::vector<std::pair<std::string, openssl::X509Ptr>> Certificates;  // in file order
    std::vector<std::pair<std::string, openssl::EvpPkeyPtr>> Keys;
};

// Makes a new key object and leaves info with its owner. A null info, as after a failed
// decryption, gives an empty handle, so callers need only one test.
openssl::EvpPkeyPtr KeyFromPkcs8(const PKCS8_PRIV_KEY_INFO* info)
{
    return openssl::EvpPkeyPtr(info != nullptr ? EVP_PKCS82PKEY(info) : nullptr);
}

// Collects the certificates and keys of one safe; false when something in it
// cannot be read (a wrong password shows here as well as in the MAC).
bool CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const std::string& password, DecodedBags& decoded)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_certBag: {
            // A certificate bag of a kind other than X.509 is skipped and does not fail the vault.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
                break;
            }
            openssl::X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
            if (!certificate) {
                return false;
            }
            decoded.Certificates.emplace_back(GetLocalKeyId(bag), std::move(certificate));
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            // Decryption allocates a new structure, which this handle must free; the plain key bag
            // below only lends its own, so that one is passed on without a handle.
            const openssl::Pkcs8PrivKeyInfoPtr info(
                PKCS12_decrypt_skey(bag, password.data(), static_cast<int>(password.size())));
            openssl::EvpPkeyPtr key = KeyFromPkcs8(info.get());
            if (!key) {
                return false;
            }
            decoded.Keys.emplace_back(GetLocalKeyId(bag), std::move(key));
            break;
        }
        case NID_keyBag: {
            openssl::EvpPkeyPtr key = KeyFromPkcs8(PKCS12_SAFEBAG_get0_p8inf(bag));
            if (!key) {
                return false;
            }
            decoded.Keys.emplace_back(GetLocalKeyId(bag), std::move(key));
            break;
        }
        default:
            break;  // other bags (CRLs, secrets) have no place in the store
        }
    }
    return true;
}

// Every certificate with the key that shares its localKeyID and fits it.
std::optional<CertificateStore> PairUp(DecodedBags& decoded)
{
    CertificateStore store;
    for (auto& certificate : decoded.Certificates) {
        const std::string& keyId = certificate.first;
        X509* x509 = certificate.second.get();
        // A key moved to an earlier entry tests false and cannot be used twice. If the same
        // certificate is stored twice with its key, both pairs share one localKeyID: the first
        // certificate takes the first key and the second takes the next.
        auto key = std::find_if(decoded.Keys.begin(), decoded.Keys.end(), [&](const auto& candidate) {
            return candidate.second && !keyId.empty() && candidate.first == keyId &&
                   X509_check_private_key(x509, candidate.second.get()) == 1;
        });
        // One certificate without a key rejects the whole vault, while a key that no certificate
        // claims is silently left out.
        if (key == decoded.Keys.end()) {
            return std::nullopt;
        }
        store.Add(CertificateWithKey{std::move(certificate.second), std::move(key->second)});
    }
    return store;
}

std::optional<DecodedBags> ReadBags(PKCS12* pkcs12, const std::string& password)
{
    const openssl::Pkcs7StackPtr safes(PKCS12_unpack_authsafes(pkcs12));
    if (!safes) {
        return std::nullopt;
    }
    DecodedBags decoded;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        // Stays empty for a safe that is neither plain nor password-encrypted, so the check below
        // treats that like a failed decryption.
        openssl::SafeBagStackPtr bags;
        if (PKCS7_type_is_data(safe)) {
            bags.reset(PKCS12_unpack_p7data(safe));
        } else if (PKCS7_type_is_encrypted(safe)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, password.data(), static_cast<int>(password.size())));
        }
        if (!bags || !CollectBags(bags.get(), password, decoded)) {
            return std::nullopt;
        }
    }
    return decoded;
}
}  // namespace

std::string EncodeVault(const CertificateStore& store, const std::string& password)
{
    LoadOpenSslProviders();
    const openssl::SafeBagStackPtr certificateBags(sk_PKCS12_SAFEBAG_new_null());
    const openssl::SafeBagStackPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    const openssl::Pkcs7StackPtr safes(sk_PKCS7_new_null());
    if (!certificateBags || !keyBags || !safes) {
        openssl::ThrowError("Could not build the vault");
    }

    // The add functions take the address of the stack pointer; as the stacks
    // already exist they are filled in place and stay owned by the handles.
    STACK_OF(PKCS12_SAFEBAG)* certificates = certificateBags.get();
    STACK_OF(PKCS12_SAFEBAG)* keys = keyBags.get();
    STACK_OF(PKCS7)* contents = safes.get();
    for (std::size_t i = 0; i < store.Count(); ++i) {
        const CertificateWithKey& entry = store.Item(i);
        const std::string keyId = LocalKeyId(entry.Certificate.get());
        // The same keyId goes on both bags; it is what lets PairUp find the key again.
        SetLocalKeyId(PKCS12_add_cert(&certificates, entry.Certificate.get()), keyId);
        SetLocalKeyId(PKCS12_add_key(&keys, entry.PrivateKey.get(), 0, kPkcs12IterationCount,
                                     NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password.c_str()),
                      keyId);
    }
    // The certificate safe is encrypted as a whole. The key safe is written as plain data (-1)
    // because each key in it was already encrypted on its own by PKCS12_add_key.
    if (PKCS12_add_safe(&contents, certificates, NID_pbe_WithSHA1And40BitRC2_CBC, kPkcs12IterationCount,
                        password.c_str()) != 1 ||
        PKCS12_add_safe(&contents, keys, -1, 0, nullptr) != 1) {
        openssl::ThrowError("Could not encrypt the vault");
    }

    const openssl::Pkcs12Ptr pkcs12(PKCS12_add_safes(contents, 0));
    // The MAC covers the finished safes, so it comes last. DecodeVault refuses a file without one.
    // The null salt with length 0 makes OpenSSL generate a random one.
    if (!pkcs12 || PKCS12_set_mac(pkcs12.get(), password.data(), static_cast<int>(password.size()), nullptr, 0,
                                  kPkcs12IterationCount, EVP_sha1()) != 1) {
        openssl::ThrowError("Could not seal the vault");
    }

    // The first call, without a buffer, only measures the encoding.
    const int length = i2d_PKCS12(pkcs12.get(), nullptr);
    if (length <= 0) {
        openssl::ThrowError("Could not encode the vault");
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    // i2d_PKCS12 moves the pointer past what it wrote, hence a separate variable for it.
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    if (i2d_PKCS12(pkcs12.get(), &out) != length) {
        openssl::ThrowError("Could not encode the vault");
    }
    return bytes;
}

std::optional<CertificateStore> DecodeVault(std::string_view bytes, const std::string& password)
{
    LoadOpenSslProviders();
    std::optional<CertificateStore> result;
    // OpenSSL takes the length as an int; a larger size would change its value in the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return result;
    }
    const openssl::BioPtr input(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    const openssl::Pkcs12Ptr pkcs12(input ? d2i_PKCS12_bio(input.get(), nullptr) : nullptr);
    // Verifying before ReadBags means that a wrong password or altered content is noticed before
    // any safe is unpacked.
    if (pkcs12 && PKCS12_mac_present(pkcs12.get()) == 1 &&
        PKCS12_verify_mac(pkcs12.get(), password.data(), static_cast<int>(password.size())) == 1) {
        if (std::optional<DecodedBags> decoded = ReadBags(pkcs12.get(), password)) {
            result = PairUp(*decoded);
        }
    }
    // A file that does not load is an expected case; leave no stale errors behind.
    openssl::TakeErrorText();
    return result;
}
}  // namespace pellora
