#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/service/MainThreadHandOff.h"

// Message handlers that run on the main thread, one at a time for all
// sessions, built as the program builds what it shows: the service's
// session-thread handlers hand the work over themselves. Tests keep their
// records on the main thread with them, and hold the main thread to see that
// sessions wait.
namespace pellora::test
{
using TextHandler = std::function<std::string(std::string_view text, const std::string& origin)>;
using BinaryHandler = std::function<std::vector<std::string>(std::string_view bytes, const std::string& origin,
                                                             std::uint64_t session, std::uint64_t seq)>;

// Create, Shutdown and destroy on the main thread (a QCoreApplication must
// exist); the handlers it makes may outlive it.
class MainThreadHandlers
{
public:
    MainThreadHandlers() : m_handOff(MainThreadHandOff::Create()) {}
    ~MainThreadHandlers() { m_handOff->Shutdown(); }
    MainThreadHandlers(const MainThreadHandlers&) = delete;
    MainThreadHandlers& operator=(const MainThreadHandlers&) = delete;

    // For ServiceHandlers::TextRequest.
    [[nodiscard]] TextHandler Text(TextHandler handler) const
    {
        return [handOff = m_handOff, handler = std::move(handler)](std::string_view text, const std::string& origin) {
            std::string reply;
            Run(*handOff, [&] { reply = handler(text, origin); });
            return reply;
        };
    }

    // For ServiceHandlers::BinaryRequest.
    [[nodiscard]] BinaryHandler Binary(BinaryHandler handler) const
    {
        return [handOff = m_handOff, handler = std::move(handler)](std::string_view bytes, const std::string& origin,
                                                                   std::uint64_t session, std::uint64_t seq) {
            std::vector<std::string> replies;
            Run(*handOff, [&] { replies = handler(bytes, origin, session, seq); });
            return replies;
        };
    }

    // As the program's quit does before it stops the service: work that waits
    // is given up and no more is taken, so each waiting session ends (its
    // handler throws) and Stop() need not wait for the main thread.
    void Shutdown() const { m_handOff->Shutdown(); }

private:
    static void Run(MainThreadHandOff& handOff, const std::function<void()>& work)
    {
        if (!handOff.Run(work)) {
            throw std::runtime_error("the main thread no longer takes work");
        }
    }

    std::shared_ptr<MainThreadHandOff> m_handOff;
};
}  // namespace pellora::test
