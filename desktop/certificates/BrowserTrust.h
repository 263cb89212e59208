#pragma once

namespace pellora
{
// Registers the local authority (the vault's "ca.cert") under the nickname
// "Corvessa CA Root" with the trust "C,," in the user's shared NSS database
// (~/.pki/nssdb, used by Chrome and Chromium) and in the single Firefox
// profile "*.default". Running it again replaces the entry. The vault is
// opened first, which makes it and "ca.cert" when they are missing.
//
// A database that is not there is skipped without a word. Throws
// pellora::Error with a message for the user when the vault fails, when
// certutil is not installed, or when a database that is there could not be
// given the authority (after every database has been tried).
void InstallBrowserTrust();
}  // namespace pellora
