#pragma once

namespace pellora
{
// Makes the "default" and "legacy" OpenSSL providers available to the whole
// process. The vault's certificates are encrypted with RC2, which only the
// legacy provider offers; loading the legacy provider alone would switch the
// default one off. Safe to call from any thread, any number of times; throws
// pellora::Error when a provider cannot be loaded.
void LoadOpenSslProviders();
}  // namespace pellora
