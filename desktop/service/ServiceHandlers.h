#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "desktop/service/ServiceLimits.h"

namespace pellora
{
// What the listener reports to the status handler.
enum class ServiceStatus
{
    WaitingForPort,  // also after listening on the port failed
    Listening,
};

// What the service calls, fixed when it starts. An empty handler is not
// called. The message handlers and the origin check run on the session's own
// thread, possibly on several sessions' threads at once, so they must be
// thread-safe and touch no Qt object: a page is then answered even while the
// main thread shows another page's question or message box. A handler that
// needs the main thread hands its work over itself (MainThreadHandOff). Status
// and Error run on the main (Qt) thread, one at a time, while the thread that
// handed them over waits.
struct ServiceHandlers
{
    // Answers a text message. Returns the reply, which is sent back as one
    // text message (also when empty). Each session answers its messages in
    // the order they came.
    std::function<std::string(std::string_view text, const std::string& origin)> TextRequest;
    // Gets the session's number (unique among the program's connections, so
    // that a handler can remember an answer for one connection only) and the
    // message's number in its session (from 1), and returns the texts that
    // answer it. The session sends them back, one text message each, only
    // once the page has sent the text request kJobEventsRequest; otherwise a
    // binary message gets no reply. A page's job waits for nobody else's: the
    // session reads the page's next message only once it returned, and
    // stopping the service waits for it (see Stop).
    std::function<std::vector<std::string>(std::string_view bytes, const std::string& origin, std::uint64_t session,
                                           std::uint64_t seq)>
        BinaryRequest;
    std::function<void(ServiceStatus status)> Status;
    std::function<void(const std::string& text)> Error;

    // The origin check, for each upgrade request's origin. A blocked origin
    // gets its upgrade and then the close status 403; none of its messages
    // reaches a handler. Empty: no origin is blocked. A plain HTTPS request
    // (the address bar's https://localhost:20443/) is answered by the service
    // itself and reaches no handler, not even this one.
    std::function<bool(std::string_view origin)> IsOriginBlocked;

    // Told that a browser refused a connection's TLS handshake because it
    // does not trust the service's certificate, with the browser's name as
    // BrowserName gives it ("Firefox (snap)", else the program's command
    // name; kUnknownProgram when its process could not be found). Called at
    // most once an hour for each browser (BrowserNoticeLimit), together with
    // one log line. Runs on the refused session's thread, possibly on several
    // sessions' threads at once: it must be thread-safe, return soon and
    // touch no Qt object; the program hands what it shows to the main thread
    // itself. Empty: nobody is told, no line is written, and sessions do not
    // look for their client's process (a look through the account's
    // processes before each handshake, while the client still holds its end).
    std::function<void(const std::string& browser)> UntrustedBrowser;

    // The local accounts whose connections are served. Any other account's
    // connection, and one whose account cannot be found, is closed right after
    // accept, before TLS. Empty: the program's own (OwnerAccounts()).
    std::vector<uid_t> AllowedAccounts;

    // What the sessions may take; the program's values unless changed.
    ServiceLimits Limits;
};
}  // namespace pellora
