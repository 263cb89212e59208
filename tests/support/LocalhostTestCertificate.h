#pragma once

#include <string>

#include "desktop/certificates/CertificateStore.h"

namespace pellora::test
{
// A self-signed certificate for "localhost" (subject alternative name DNS
// localhost) with a new 2048-bit RSA key, valid from an hour ago for a day;
// enough for a TLS server in a test, made without the program's own
// certificate code.
CertificateWithKey MakeLocalhostTestCertificate();

// One such certificate, made once for the whole test program.
const CertificateWithKey& SharedLocalhostTestCertificate();

// A store holding the certificate and its key (sharing them, not copying),
// as a server's certificate storage.
CertificateStore StoreWith(const CertificateWithKey& certificate);

// The certificate in PEM form, for a client that is to trust it.
std::string CertificateToPem(const X509& certificate);
}  // namespace pellora::test
