#pragma once

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// A throw-away home directory with an empty settings directory, so the site
// lists the code under test reads and writes are the test's own.
// GetUserHomeDir follows $HOME for an ordinary user and for root without
// sudo or an installer session, so those two variables are cleared.
class SiteListHome : public ::testing::Test
{
protected:
    SiteListHome()
    {
        m_environment.Set("HOME", m_home.Path().string()).Unset("SUDO_USER").Unset("INSTALL_PKG_SESSION_ID");
        std::filesystem::create_directories(SettingsDirectory());
    }

    [[nodiscard]] std::filesystem::path SettingsDirectory() const { return m_home / ".corvessa" / "plra"; }
    [[nodiscard]] std::filesystem::path WhiteList() const { return SettingsDirectory() / "white_list"; }
    [[nodiscard]] std::filesystem::path BlackList() const { return SettingsDirectory() / "black_list"; }

private:
    TemporaryDirectory m_home;
    ScopedEnvironment m_environment;
};
}  // namespace pellora::test
