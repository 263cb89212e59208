#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/PlainConnection.h"

namespace pellora::test
{
// What became of a handshake the client refused.
struct Refusal
{
    bool HandshakeFailed = false;
    long VerifyResult = X509_V_OK;
    bool ClosedByServer = false;
};

namespace detail
{
// Fails the verification of the server's certificate with the error the
// connection carries as its application data, which picks the alert OpenSSL
// sends for it.
inline int FailVerification(int /*preverified*/, X509_STORE_CTX* store)
{
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509_STORE_CTX_set_error(store, *static_cast<const int*>(SSL_get_app_data(ssl)));
    return 0;
}
}  // namespace detail

// A real OpenSSL client, as a browser that does not trust the server: it
// trusts only an unrelated certificate, so it refuses the server's with
// unknown_ca, or with the alert for the given verification error. It keeps
// its end open until the server has closed the connection (which the service
// does only once its session has handled the refusal), at most the patience.
inline Refusal RefuseServerCertificate(std::uint16_t port, std::optional<int> verificationError = std::nullopt,
                                       std::chrono::seconds patience = std::chrono::seconds(10))
{
    Refusal refusal;
    const FileDescriptor socket = ConnectPlain(port);
    const openssl::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    const std::string otherPem = CertificateToPem(*MakeLocalhostTestCertificate().Certificate);
    const openssl::BioPtr pem(BIO_new_mem_buf(otherPem.data(), static_cast<int>(otherPem.size())));
    const openssl::X509Ptr other(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
    if (!context || !other || X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), other.get()) != 1) {
        return refusal;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const openssl::SslPtr ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.Get()) != 1) {
        return refusal;
    }
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    if (verificationError) {
        SSL_set_app_data(ssl.get(), &*verificationError);
        SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, &detail::FailVerification);
    }
    refusal.HandshakeFailed = SSL_connect(ssl.get()) != 1;
    refusal.VerifyResult = SSL_get_verify_result(ssl.get());
    refusal.ClosedByServer = ClosedByServer(socket, patience);
    return refusal;
}
}  // namespace pellora::test
