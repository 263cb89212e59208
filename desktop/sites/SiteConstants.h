#pragma once

#include <string_view>

// The site permission's names and texts: the list files in the settings
// directory, and what the permission dialog and its error message say.
namespace pellora::sites
{
inline constexpr std::string_view kWhiteListFileName = "white_list";
inline constexpr std::string_view kBlackListFileName = "black_list";

// Shown instead of the site key when the origin gave an empty key.
inline constexpr std::string_view kUnknownWebsite = "Unknown Website";

inline constexpr std::string_view kSiteListWriteFailure = "Cannot write to White/Black Lists: ";

// The permission dialog.
inline constexpr std::string_view kDialogTitle = "Pellora";
inline constexpr std::string_view kDialogQuestion = "This website is trying to connect to Pellora";
inline constexpr std::string_view kDialogRemember = "Don't ask again for this site";
inline constexpr std::string_view kDialogAllow = "Allow";
inline constexpr std::string_view kDialogBlock = "Block";
}  // namespace pellora::sites
