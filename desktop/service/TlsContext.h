#pragma once

#include "desktop/certificates/CertificateStore.h"
#include "desktop/certificates/OpenSslHandles.h"

namespace pellora
{
// The server side TLS settings of the service: TLS 1.2 (only ECDHE with
// AES-GCM or ChaCha20-Poly1305) or TLS 1.3, no renegotiation, with the
// certificate and private key of the store's first entry (the store handed to
// the service holds only the localhost server certificate). No client
// certificate is asked for. Throws Error when the store is empty or the key
// does not fit the certificate.
openssl::SslCtxPtr CreateServerTlsContext(const CertificateStore& store);
}  // namespace pellora
