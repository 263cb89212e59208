#pragma once

#include <string>

namespace pellora
{
// The build's version, four numbers joined by "." (for example 1.0.1.0).
std::string GetProgramVersion();
}  // namespace pellora
