#pragma once

#include <string>

namespace pellora
{
// The NSS tool that edits the browsers' certificate databases, run with an
// argument list (never through a shell).
class Certutil
{
public:
    // Finds certutil in the directories of PATH. Throws pellora::Error telling
    // the user which package to install when it is not there.
    static Certutil Find();

    // Puts the authority from the PEM file into the database under its
    // nickname with the trust "C,,": an earlier entry of that nickname is
    // deleted first (there being none is fine), so running it again replaces
    // the entry instead of adding a second one. Throws pellora::Error with
    // certutil's own message when the authority cannot be added.
    void ReplaceAuthority(const std::string& databaseArgument, const std::string& authorityFile) const;

    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

private:
    explicit Certutil(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};
}  // namespace pellora
