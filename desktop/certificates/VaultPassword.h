#pragma once

#include <string>

namespace pellora
{
// The password that protects the vault, the same for writing and reading it.
// It comes from the build configuration (PELLORA_VAULT_PASSWORD) and can be
// overridden by the environment variable of the same name. It is a secret:
// never log, show or store it anywhere else.
std::string GetVaultPassword();
}  // namespace pellora
