#pragma once

#include <string>
#include <vector>

#include "desktop/certificates/BrowserPackages.h"
#include "desktop/certificates/NssDatabase.h"

namespace pellora
{
// One NSS database a browser made, which the authority goes into.
struct BrowserDatabase
{
    std::string Browser;  // the package's name in the browser table
    std::string Profile;  // the Firefox profile's name; empty for a shared database
    std::string Directory;
    NssDatabaseFormat Format = NssDatabaseFormat::None;
    // Firefox may hold its database open: it is changed through a copy.
    certificates::BrowserStore Store = certificates::BrowserStore::NssDatabase;
};

// The databases of every browser package below the home directory, in the
// table's order: only databases the browsers made themselves, since a
// directory without one (a browser never started, or not installed) must not
// be given a new database. Nothing is created or changed.
std::vector<BrowserDatabase> FindBrowserDatabases(const std::string& homeDirectory);
}  // namespace pellora
