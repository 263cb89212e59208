/*
 * Prefers the environment variable when it is set and not empty, falls back to the build's
 * default, and reads the environment anew on each call.
 */
#include "desktop/certificates/VaultPassword.h"

#include <cstdlib>

#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/VaultPasswordDefault.h"

namespace pellora
{
std::string GetVaultPassword()
{
    const std::string variable(certificates::kVaultPasswordVariable);
    if (const char* configured = std::getenv(variable.c_str()); configured != nullptr && *configured != '\0') {
        return configured;
    }
    return PELLORA_VAULT_PASSWORD_DEFAULT;
}
}  // namespace pellora
