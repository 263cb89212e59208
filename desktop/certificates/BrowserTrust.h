#pragma once

namespace pellora
{
// Registers the local authority (the vault's "ca.cert") under the nickname
// "Corvessa CA Root" with the trust "C,," in the NSS databases the browsers
// use: the user's shared database (~/.pki/nssdb, Chrome and Chromium), the
// snap Chromium's (~/snap/chromium/current/.pki/nssdb), the single Firefox
// profile "*.default" and every profile listed in profiles.ini of the Debian,
// snap and flatpak Firefox (each profile once). Running it again replaces the
// entry. The vault is opened first, which makes it and "ca.cert" when they are
// missing.
//
// A database that is not there is skipped without a word. Throws
// pellora::Error with a message for the user when the vault fails, when
// certutil is not installed, or when a database that is there could not be
// given the authority (after every database has been tried).
void InstallBrowserTrust();
}  // namespace pellora
