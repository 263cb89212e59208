#pragma once

#include <cstdint>
#include <memory>

#include <openssl/types.h>

namespace pellora::bench
{
// The yardstick for the service: Boost.Beast over TLS and nothing else. One
// thread per connection accepts the upgrade without looking at the request,
// answers each text message with its own text and reads binary messages whole
// without answering them, as the service does. Listens on 127.0.0.1 until
// destroyed.
class BareEchoServer
{
public:
    explicit BareEchoServer(SSL_CTX* context);
    ~BareEchoServer();
    BareEchoServer(const BareEchoServer&) = delete;
    BareEchoServer& operator=(const BareEchoServer&) = delete;

    [[nodiscard]] std::uint16_t Port() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
}  // namespace pellora::bench
