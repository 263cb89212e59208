#include "desktop/router/ProgramVersion.h"

#include "common/Constants.h"

namespace pellora
{
std::string GetProgramVersion()
{
    // The version is fixed at build time from the project version, so it can
    // always be read; kUnknownVersion is only for version texts from elsewhere.
    return std::string(constants::kProgramVersion);
}
}  // namespace pellora
