#include "desktop/service/TlsContext.h"

#include "common/Error.h"
#include "desktop/certificates/OpenSslError.h"

namespace pellora
{
openssl::SslCtxPtr CreateServerTlsContext(const CertificateStore& store)
{
    if (store.Count() == 0) {
        throw Error("The certificate store holds no server certificate");
    }
    const CertificateWithKey& server = store.Item(0);
    if (!server.Certificate || !server.PrivateKey) {
        throw Error("The server certificate or its private key is missing");
    }

    openssl::SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        openssl::ThrowError("Could not create the TLS context");
    }
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        openssl::ThrowError("Could not require TLS 1.2");
    }
    // TLS 1.2 only with forward secrecy and authenticated encryption: no RSA
    // key exchange, no finite-field Diffie-Hellman, no CBC. TLS 1.3 keeps
    // OpenSSL's own suites, which all qualify.
    if (SSL_CTX_set_cipher_list(context.get(), "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL") != 1) {
        openssl::ThrowError("Could not choose the TLS cipher suites");
    }
    // Renegotiation adds nothing for a browser session and costs the server a
    // full handshake at the client's request.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate(context.get(), server.Certificate.get()) != 1) {
        openssl::ThrowError("Could not use the server certificate");
    }
    if (SSL_CTX_use_PrivateKey(context.get(), server.PrivateKey.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        openssl::ThrowError("Could not use the server certificate's private key");
    }
    return context;
}
}  // namespace pellora
