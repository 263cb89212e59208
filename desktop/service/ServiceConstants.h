#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Fixed values of the secure WebSocket service (the port itself is
// constants::kServerPort in common/Constants.h).
namespace pellora::service
{
// The status byte the listener reports to its status handler.
inline constexpr std::uint8_t kStatusWaitingForPort = 0;
inline constexpr std::uint8_t kStatusListening = 1;

inline constexpr std::string_view kListenAddress = "127.0.0.1";
inline constexpr std::string_view kBindFailedMessage = "Failed to bind socket to the port";

// The request header that names the page's origin; its name is compared with
// letter case significant.
inline constexpr std::string_view kOriginHeaderName = "Origin";

// WebSocket close status sent to a site on the block list right after the
// upgrade. Browsers report it to the page as it stands.
inline constexpr std::uint16_t kBlockedSiteCloseCode = 403;

// Largest WebSocket message accepted. Print jobs have no size limit of their
// own, but their length fields are signed 32-bit, so nothing meaningful is
// larger than this; it only keeps a broken peer from growing a buffer without
// end.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} * 1024 * 1024 * 1024;

// Largest HTTP request head (request line and header lines) read before the
// upgrade; browsers send well under 4 KiB.
inline constexpr std::size_t kMaxRequestHeadBytes = std::size_t{64} * 1024;

// A message buffer that grew beyond this for a large job is given back after
// the message, so an idle session does not keep the job's memory.
inline constexpr std::size_t kRetainedMessageBufferBytes = std::size_t{1024} * 1024;

// How long a session thread watches for its handler to end before it sleeps:
// about what a wake-up from sleep costs on a desktop machine.
inline constexpr std::chrono::microseconds kHandOffSpin{50};

// Line handed to the error handler when TLS fails; code, fatal flag and remote
// flag follow in this order.
inline constexpr std::string_view kTlsErrorFormat = "[ERROR] SSL Error. Code: %d, IsFatal: %s, Remote: %s";
}  // namespace pellora::service
