#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/printing/PrinterLayer.h"
#include "desktop/router/JobOutcome.h"

class QString;

namespace pellora
{
class ClientJob;
class UserInteraction;

// Answers the requests of web pages: the secure WebSocket service hands it
// every complete message. A text request gets exactly one reply, on the
// session's own thread; a binary message (a print job or job group) comes on
// the main thread, one at a time, shows its errors to the local user and
// reports each job's outcome, which the page gets only when it asked for it.
class RequestRouter
{
public:
    explicit RequestRouter(UserInteraction& interaction);

    // "update", "get_printers" or "about"; anything else is answered "OK", a
    // failure "Error: " and its message. Any thread, several at once: it
    // touches no router state and no Qt object, and asks the scheduler over
    // the calling thread's own connection.
    static std::string TextRequestReceived(std::string_view text, const std::string& origin);

    // A print job or job group from the page at the origin. Returns one
    // outcome per job (a group's in order), one for a message that is no job.
    std::vector<JobOutcome> JobMessageReceived(std::string_view bytes, const std::string& origin);

private:
    bool MaySitePrint(const std::string& siteAddress);
    JobOutcome PrintClientJob(ClientJob& job);
    // Shows the error box and returns the failure it reports.
    JobOutcome ShowError(const QString& text, const std::string& printer = {});

    UserInteraction& m_interaction;
    PrinterLayer m_printers;
};
}  // namespace pellora
