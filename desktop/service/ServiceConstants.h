#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/SettingsTable.h"

// The values of the secure WebSocket service that other parts rely on.
namespace pellora::service
{
// The ports web pages try in order (wss://localhost:20443 first). Each
// account's program listens on the first one no other account's program
// holds, so that several users of one machine can each print; the first user
// keeps 20443, the one port pages knew before.
inline constexpr std::uint16_t kPort = 20443;
inline constexpr std::uint16_t kPortCount = 10;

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

// What all sessions together may hold of messages that are coming in or wait
// for the main thread; the settings value kMessageMemoryLimitKey (in MiB)
// replaces it. A message that would pass it ends its own session with
// kMessageTooBigCloseCode.
inline constexpr std::size_t kBytesPerMiB = std::size_t{1024} * 1024;
inline constexpr std::size_t kDefaultMessageMemoryLimitBytes = 1024 * kBytesPerMiB;
inline constexpr std::string_view kMessageMemoryLimitKey = settings::kMessageMemoryLimitMiB.Name;
inline constexpr std::uint16_t kMessageTooBigCloseCode = 1009;

// Sessions open at once, counted from accept; a connection beyond them is
// closed right away. A page opens one or two, so only a runaway or hostile
// page reaches these; each session costs a thread.
inline constexpr std::size_t kMaxSessions = 1024;
// Sessions of one origin; more are closed right after the upgrade with
// kTryAgainLaterCloseCode.
inline constexpr std::size_t kMaxSessionsPerSite = 64;
inline constexpr std::uint16_t kTryAgainLaterCloseCode = 1013;

// What the page at https://localhost:20443/ says, with the program's version,
// so that a person can check the certificate and the program from the
// browser's address bar; the README points to it.
inline constexpr std::string_view kRunningPageText = "Pellora is running";

// The TLS handshake and the upgrade request must be done within this; after
// the upgrade a session may stay idle for as long as the page likes.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{10000};
}  // namespace pellora::service
