#pragma once

#include "desktop/certificates/CalendarDate.h"
#include "desktop/certificates/CertificateStore.h"

namespace pellora
{
// The local certificate authority "Corvessa CA Root": self-signed, version 3,
// serial 0, a new RSA key, valid from the day before "today" to the same day
// twenty years on (both at 00:00:00), with three critical extensions:
// basicConstraints (cA, path length 0), keyUsage (keyCertSign, cRLSign) and
// nameConstraints permitting only DNS "localhost" and the loopback addresses
// 127.0.0.0/8 and ::1. Throws pellora::Error with OpenSSL's reason on failure.
CertificateWithKey CreateCACertificate(CalendarDate today = LocalToday());

// The "localhost" server certificate issued and signed by the authority, which
// must hold its private key: serial 1, a new RSA key, the same validity rule,
// and exactly extendedKeyUsage (critical: serverAuth, clientAuth) and
// subjectAltName (DNS "localhost").
CertificateWithKey CreateServerCertificate(const CertificateWithKey& authority, CalendarDate today = LocalToday());
}  // namespace pellora
