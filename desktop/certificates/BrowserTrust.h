#pragma once

#include <string>
#include <vector>

#include "desktop/certificates/BrowserDatabases.h"

namespace pellora
{
class StopSignal;

enum class TrustOutcome
{
    Installed,     // the authority was put in
    AlreadyThere,  // the database held this authority, trusted "C,,", and was left as it was
    Failed,        // see Error
};

// What became of one browser database.
struct BrowserTrustResult
{
    BrowserDatabase Database;
    TrustOutcome Outcome = TrustOutcome::Failed;
    std::string Error;  // certutil's or the copy's own words, for Failed only
};
using BrowserTrustReport = std::vector<BrowserTrustResult>;

// Registers the local authority (the vault's "ca.cert") under the nickname
// "Corvessa CA Root" with the trust "C,," in every NSS database of the browser
// table (FindBrowserDatabases): a database that does not hold exactly this
// authority yet gets it, any earlier entry of the nickname (an older vault's
// authority) replaced; one that holds it is left alone, so running it at every
// start costs a listing per database. The vault is opened first, which makes
// it and "ca.cert" when they are missing. One installation runs at a time in
// the process; a second caller waits for the first.
//
// Returns one result per database found, in the table's order; a database
// that could not be given the authority does not keep the others from it. A
// stop request ends it before the next database (those are left out of the
// report). Throws pellora::Error with a message for the user when the vault
// fails, or when certutil is not installed and a database needs it.
BrowserTrustReport InstallBrowserTrust(const StopSignal* stop = nullptr);
}  // namespace pellora
