#pragma once

#include <string>

#include "desktop/certificates/CalendarDate.h"
#include "desktop/certificates/CertificateStore.h"

namespace pellora
{
// Where the vault lives: below the real user's settings directory.
struct VaultPaths
{
    std::string Directory;      // H/.corvessa/plra/ca/
    std::string VaultFile;      // the PKCS#12 vault "vault.db"
    std::string AuthorityCopy;  // "ca.cert", the authority's certificate alone in PEM
};
VaultPaths GetVaultPaths(const std::string& homeDirectory);
VaultPaths GetVaultPaths();

// Makes a new authority and server certificate (for "today") and writes them
// to a new vault and the authority to "ca.cert". The directory is created
// owner-only (0700), vault.db with mode 0600; under sudo the settings
// directory is handed to the real user afterwards.
void CreateCertificateVault(CalendarDate today = LocalToday());

// The vault's two entries, authority at index 0 and server at index 1. A
// missing vault is created first; one that does not load (empty, damaged,
// another password) is replaced by a new one, the old file kept beside it as
// "vault.db.unreadable-N"; a missing "ca.cert" is written again from the
// vault. Throws pellora::Error with a message for the user.
CertificateStore OpenCertificateVault(CalendarDate today = LocalToday());

// The store the secure WebSocket service serves with: the vault opened as
// above, the authority removed, so only the server certificate and its key remain.
CertificateStore OpenServerCertificateStore(CalendarDate today = LocalToday());
}  // namespace pellora
