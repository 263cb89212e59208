#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Fixed values of the binary print job and job group messages.
namespace pellora::jobs
{
using namespace std::string_view_literals;

// Leading bytes: "cpj" and 2 for one job, "cpjg" and 2 for a group.
inline constexpr std::string_view kJobMagic = "cpj\x02"sv;
inline constexpr std::string_view kGroupMagic = "cpjg\x02"sv;

// A job message: magic, print data length A, body length B, then the body
// (A bytes of print data followed by the settings block).
inline constexpr std::size_t kLengthFieldSize = 4;
// A group message: magic and member count, then the members, each a job
// message without its magic.
inline constexpr std::size_t kGroupHeaderSize = kGroupMagic.size() + kLengthFieldSize;
inline constexpr std::size_t kMemberLengthsSize = 2 * kLengthFieldSize;
// Most members a group may have: far more than any page prints at once, and
// each member is a job to resolve, question and print.
inline constexpr std::int32_t kMaxGroupMembers = 10'000;
// Most printers a group may name (installed printers and network addresses):
// each is asked for before the site is, so a page the user never allowed
// must not make the program ask the scheduler thousands of times.
inline constexpr std::size_t kMaxGroupPrinters = 64;

// Print data that starts with a zip local file header is a group of files.
inline constexpr std::string_view kZipSignature = "PK\x03\x04"sv;
// Raw print data may start with "PCC=", decimal digits and "|" for the copies.
inline constexpr std::string_view kCopiesPrefix = "PCC=";
inline constexpr char kCopiesSeparator = '|';

// Target texts: items separated by "|", optionally in double quotes.
inline constexpr char kTargetItemSeparator = '|';
inline constexpr char kItemQuote = '"';
inline constexpr std::size_t kMinParallelPortLength = 4;  // as in "LPT1"
inline constexpr std::size_t kSerialItemCount = 5;
inline constexpr std::size_t kNetworkItemCount = 3;
}  // namespace pellora::jobs
