/*
 * Checks by table which arguments count as the version verb and which as the certificate verb.
 * Every row goes to both functions, so it also shows that one verb is not taken for the other.
 */
#include "desktop/app/CommandLine.h"

#include <gtest/gtest.h>

namespace pellora
{
namespace
{
struct VerbCase
{
    std::vector<std::string> Arguments;
    bool Version;
    bool Reinstall;
};

TEST(CommandLineTest, RecognisesVerbsByTheOptionRule)
{
    // One or two dashes are accepted and case matters. In the long form everything from the equals
    // sign is cut, so --version= still matches, while -version=x is compared whole and fails.
    const VerbCase cases[] = {
        {{"--version"}, true, false},
        {{"-v"}, true, false},
        {{"-version"}, true, false},
        {{"--v"}, true, false},
        {{"--version=x"}, true, false},
        {{"--version="}, true, false},
        {{"--Version"}, false, false},
        {{"-V"}, false, false},
        {{"-version=x"}, false, false},  // the value is cut only from the long form
        {{"version"}, false, false},
        {{"-"}, false, false},
        {{"--"}, false, false},
        {{"---version"}, false, false},
        {{}, false, false},
        {{"--reinstall-certificates"}, false, true},
        {{"-reinstall-certificates"}, false, true},
        {{"--reinstall-certificates=now"}, false, true},
        {{"--Reinstall-Certificates"}, false, false},
        {{"--reinstall-certificates", "--version"}, true, true},
        {{"extra", "-v"}, true, false},
    };
    for (const VerbCase& c : cases) {
        // Calling front on an empty vector is undefined, so the row without arguments gets a
        // label.
        const std::string shown = c.Arguments.empty() ? "(none)" : c.Arguments.front();
        EXPECT_EQ(HasVersionVerb(c.Arguments), c.Version) << shown;
        EXPECT_EQ(HasReinstallCertificatesVerb(c.Arguments), c.Reinstall) << shown;
    }
}
}  // namespace
}  // namespace pellora
