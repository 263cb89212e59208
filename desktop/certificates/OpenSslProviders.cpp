#include "desktop/certificates/OpenSslProviders.h"

#include <mutex>

#include <openssl/provider.h>

#include "desktop/certificates/OpenSslError.h"

namespace pellora
{
namespace
{
void LoadProvider(const char* name)
{
    // The provider stays loaded until the process ends, so the handle is not kept.
    if (OSSL_PROVIDER_load(nullptr, name) == nullptr) {
        openssl::ThrowError(std::string("Could not load the OpenSSL provider \"") + name + "\"");
    }
}
}  // namespace

void LoadOpenSslProviders()
{
    static std::once_flag loaded;
    // A throwing call leaves the flag unset, so a later call tries again.
    std::call_once(loaded, [] {
        LoadProvider("default");
        LoadProvider("legacy");
    });
}
}  // namespace pellora
