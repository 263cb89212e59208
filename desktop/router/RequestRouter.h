#pragma once

#include <string>
#include <string_view>

#include "desktop/printing/PrinterLayer.h"

class QString;

namespace pellora
{
class ClientJob;
class ClientJobGroup;
class UserInteraction;

// Answers the requests of web pages: the secure WebSocket service hands it
// every complete message, on the main thread, one at a time. A text request
// gets exactly one reply; a binary message (a print job or job group) gets
// none, its outcome is shown to the local user.
class RequestRouter
{
public:
    explicit RequestRouter(UserInteraction& interaction);

    // "update", "get_printers" or "about"; anything else is answered "OK", a
    // failure "Error: " and its message.
    std::string TextRequestReceived(std::string_view text, const std::string& origin);

    // A print job or job group from the page at the origin.
    void JobMessageReceived(std::string_view bytes, const std::string& origin);

private:
    bool MaySitePrint(const std::string& siteAddress);
    void PrintClientJob(ClientJob& job);
    void PrintClientJobGroup(ClientJobGroup& group);
    void ShowError(const QString& text);

    UserInteraction& m_interaction;
    PrinterLayer m_printers;
};
}  // namespace pellora
