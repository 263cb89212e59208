#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/certificates/BrowserTrust.h"

namespace pellora
{
// InstallBrowserTrust on a thread of its own, so that a start waits for no
// certutil: the program serves at once while the browsers' databases that
// lack the authority get it.
class BackgroundBrowserTrust
{
public:
    // What the installation came to: the report, or the message of the error
    // that kept it from any database (the report is then empty).
    struct Outcome
    {
        BrowserTrustReport Report;
        std::string Error;
    };
    // Runs on the installation's thread once it has ended: it must touch no
    // Qt object.
    using Finished = std::function<void(const Outcome&)>;

    explicit BackgroundBrowserTrust(Finished finished);
    // Asks the installation to stop before its next database and waits for it
    // at most kStopPatience; one that still runs (a certutil that hangs) is
    // left to end on its own, holding nothing of this object.
    ~BackgroundBrowserTrust();
    BackgroundBrowserTrust(const BackgroundBrowserTrust&) = delete;
    BackgroundBrowserTrust& operator=(const BackgroundBrowserTrust&) = delete;

    static constexpr std::chrono::milliseconds kStopPatience{500};

    // Waits at most the given time for the installation to end (Finished has
    // run by then); true when it has ended.
    bool WaitFor(std::chrono::milliseconds patience) const;
    // The outcome once WaitFor returned true; empty before.
    [[nodiscard]] Outcome Result() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
}  // namespace pellora
