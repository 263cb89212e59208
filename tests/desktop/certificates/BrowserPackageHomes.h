#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

// Every browser package's database where that browser makes it below a home,
// with the name the trust report gives it. Shared by the certificate
// library's tests and the program's, so both cover the same packages.
namespace pellora::test
{
struct BrowserDatabasePlace
{
    std::string_view Shown;      // as the report names it
    std::string_view Directory;  // below the home
};

inline constexpr BrowserDatabasePlace kBrowserDatabasePlaces[] = {
    {"Chrome and Chromium", ".pki/nssdb"},
    {"Chromium (snap)", "snap/chromium/current/.pki/nssdb"},
    {"Brave (snap)", "snap/brave/current/.pki/nssdb"},
    {"Opera (snap)", "snap/opera/current/.pki/nssdb"},
    {"Chromium (Flatpak)", ".var/app/org.chromium.Chromium/.pki/nssdb"},
    {"Brave (Flatpak)", ".var/app/com.brave.Browser/.pki/nssdb"},
    {"Firefox, profile default-release", ".mozilla/firefox/ab12.default-release"},
    {"Firefox (snap), profile default", "snap/firefox/common/.mozilla/firefox/cd34.default"},
    {"Firefox (Flatpak), profile default-release",
     ".var/app/org.mozilla.firefox/.mozilla/firefox/ef56.default-release"},
    {"Firefox (Flatpak), profile work", ".var/app/org.mozilla.firefox/config/mozilla/firefox/gh78.work"},
};

inline std::string SqlDatabase(const std::filesystem::path& directory)
{
    return "sql:" + directory.string();
}

// An empty database as the browser makes it at its first start; a Firefox
// profile is listed in its directory's profiles.ini, as Firefox does.
inline void MakeBrowserDatabase(const std::filesystem::path& home, const BrowserDatabasePlace& place)
{
    const std::filesystem::path directory = home / place.Directory;
    std::filesystem::create_directories(directory);
    const CommandResult made = RunCommand("certutil", {"-N", "-d", SqlDatabase(directory), "--empty-password"});
    ASSERT_TRUE(made.Success) << "certutil is needed (package libnss3-tools): " << made.ErrorOutput;
    const std::string_view profileMark = ", profile ";
    if (const auto mark = place.Shown.find(profileMark); mark != std::string_view::npos) {
        const std::filesystem::path ini = directory.parent_path() / "profiles.ini";
        const std::string listed = std::filesystem::exists(ini) ? ReadFile(ini) : std::string();
        WriteFile(ini, listed + "[Profile" + std::to_string(listed.size()) +
                           "]\nName=" + std::string(place.Shown.substr(mark + profileMark.size())) +
                           "\nIsRelative=1\nPath=" + directory.filename().string() + "\n");
    }
}

// The base64 text of the certificates in a PEM text, for comparing what
// certutil exports with a PEM file.
inline std::string PemBody(const std::string& pem)
{
    std::istringstream lines(pem);
    std::string body;
    for (std::string line; std::getline(lines, line);) {
        body += line.rfind("-----", 0) == 0 ? std::string_view("|") : ascii::Trim(line);
    }
    return body;
}

// True when the database holds the authority of the PEM file under the
// program's nickname, trusted for web sites ("C,,"), exactly once.
inline bool HoldsAuthority(const std::filesystem::path& directory, const std::filesystem::path& authorityFile)
{
    const std::string nickname = "Corvessa CA Root";
    const CommandResult exported = RunCommand("certutil", {"-L", "-d", SqlDatabase(directory), "-n", nickname, "-a"});
    const CommandResult listed = RunCommand("certutil", {"-L", "-d", SqlDatabase(directory)});
    std::istringstream lines(listed.Output);
    int trusted = 0;
    for (std::string line; std::getline(lines, line);) {
        trusted += line.rfind(nickname + " ", 0) == 0 && ascii::Trim(line.substr(nickname.size())) == "C,,";
    }
    return exported.Success && trusted == 1 && PemBody(exported.Output) == PemBody(ReadFile(authorityFile));
}

// True when NSS, as the browser would, accepts the localhost server
// certificate (PEM) for a web server through the database: certutil -V on a
// copy of the database with the certificate added, so the browser's own stays
// as it was.
inline bool VerifiesLocalhostThrough(const std::filesystem::path& directory, const std::string& serverPem)
{
    const TemporaryDirectory copy;
    std::filesystem::copy(directory, copy.Path() / "db", std::filesystem::copy_options::recursive);
    WriteFile(copy.Path() / "localhost.pem", serverPem);
    const std::string database = SqlDatabase(copy.Path() / "db");
    const CommandResult added = RunCommand("certutil", {"-A", "-d", database, "-n", "localhost", "-t", ",,", "-a", "-i",
                                                        (copy.Path() / "localhost.pem").string()});
    const CommandResult verified = RunCommand("certutil", {"-V", "-d", database, "-n", "localhost", "-u", "V"});
    return added.Success && verified.Success && verified.Output.find("certificate is valid") != std::string::npos;
}
}  // namespace pellora::test
