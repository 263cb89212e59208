#include "desktop/certificates/OpenSslProviders.h"

#include <openssl/provider.h>

#include "common/CHandle.h"
#include "desktop/certificates/OpenSslError.h"

namespace pellora
{
namespace
{
using ProviderPtr = CHandle<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

ProviderPtr LoadProvider(const char* name)
{
    ProviderPtr provider(OSSL_PROVIDER_load(nullptr, name));
    if (!provider) {
        openssl::ThrowError(std::string("Could not load the OpenSSL provider \"") + name + "\"");
    }
    return provider;
}

// Held until the process ends; unloading them then lets OpenSSL's own clean-up
// free everything they hold.
struct LoadedProviders
{
    ProviderPtr Default = LoadProvider("default");
    ProviderPtr Legacy = LoadProvider("legacy");
};
}  // namespace

void LoadOpenSslProviders()
{
    // A throwing constructor leaves the static unset, so a later call tries again.
    static const LoadedProviders providers;
}
}  // namespace pellora
