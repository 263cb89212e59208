/*
 * Creates a private numbered directory on construction and deletes it on destruction, trying
 * numbers upward from 0 until mkdir succeeds.
 */
#include "desktop/certificates/WorkingDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "common/Error.h"
#include "common/TempFiles.h"
#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

constexpr mode_t kOwnerOnly = 0700;

std::string NumberedName(int number)
{
    char digits[16];
    // The number is padded with zeros to the fixed width: with five digits, 7 becomes "00007".
    std::snprintf(digits, sizeof digits, "%0*d", kWorkingDirectoryDigits, number);
    return std::string(kWorkingDirectoryPrefix) + digits + std::string(kWorkingDirectorySuffix);
}
}  // namespace

WorkingDirectory::WorkingDirectory()
{
    const std::string temp = GetTempDirectory();
    int lastError = EEXIST;
    for (int number = 0; number < kWorkingDirectoryNumbers; ++number) {
        const std::string candidate = temp + NumberedName(number);
        // mkdir both tests and claims the name in one step, so two processes cannot get the same
        // directory.
        if (::mkdir(candidate.c_str(), kOwnerOnly) == 0) {
            m_path = candidate;
            return;
        }
        lastError = errno;
        // Only a taken name is worth another number; an error such as a missing or read-only
        // parent would repeat for each one.
        if (lastError != EEXIST) {
            break;
        }
    }
    throw Error("Could not create a working directory in " + temp + ": " + std::strerror(lastError));
}

WorkingDirectory::~WorkingDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
}  // namespace pellora
