#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "desktop/certificates/OpenSslHandles.h"

namespace pellora
{
// One certificate with its private key.
struct CertificateWithKey
{
    openssl::X509Ptr Certificate;
    openssl::EvpPkeyPtr PrivateKey;
};

// The in-memory certificate store: the vault's certificates with their keys in
// the vault's order (the authority first, the localhost server second). The
// secure WebSocket service is given a store that holds only the server entry.
class CertificateStore
{
public:
    void Add(CertificateWithKey entry) { m_items.push_back(std::move(entry)); }
    [[nodiscard]] std::size_t Count() const noexcept { return m_items.size(); }
    [[nodiscard]] const CertificateWithKey& Item(std::size_t index) const { return m_items.at(index); }
    void Remove(std::size_t index) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index)); }

private:
    std::vector<CertificateWithKey> m_items;
};
}  // namespace pellora
