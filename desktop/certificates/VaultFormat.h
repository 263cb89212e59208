#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/certificates/CertificateStore.h"

namespace pellora
{
// The vault file's content: PKCS#12 holding every entry of the store in its
// order, each certificate with its private key. Certificates are encrypted with
// pbeWithSHAAnd40BitRC2-CBC, keys are shrouded with
// pbeWithSHAAnd3-KeyTripleDES-CBC, 2048 iterations, HMAC-SHA-1 integrity. A
// certificate and its key share a localKeyID (the certificate's SHA-1 digest).
// Throws pellora::Error when OpenSSL cannot build it.
std::string EncodeVault(const CertificateStore& store, const std::string& password);

// Reads a vault back: every certificate with the key whose localKeyID it
// shares, in the order of the certificates. Empty when the bytes are not a
// PKCS#12 file this password opens, or a certificate has no matching key.
std::optional<CertificateStore> DecodeVault(std::string_view bytes, const std::string& password);
}  // namespace pellora
