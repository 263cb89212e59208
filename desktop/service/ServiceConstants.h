#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The values of the secure WebSocket service that other parts rely on.
namespace pellora::service
{
// The one port web pages connect to (wss://localhost:20443).
inline constexpr std::uint16_t kPort = 20443;

// WebSocket close status sent to a site on the block list right after the
// upgrade. Browsers report it to the page as it stands.
inline constexpr std::uint16_t kBlockedSiteCloseCode = 403;

// The text request after which a session sends back what its binary
// messages' handler answers (the print jobs' outcomes); before it, binary
// messages get no reply. The handler still answers the request itself.
inline constexpr std::string_view kJobEventsRequest = "job_events";

// Largest WebSocket message accepted. Print jobs have no size limit of their
// own, but their length fields are signed 32-bit, so nothing meaningful is
// larger than this; it only keeps a broken peer from growing a buffer without
// end.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} * 1024 * 1024 * 1024;
}  // namespace pellora::service
