#pragma once

#include <string_view>

// Fixed names and texts of the site permission: the list files in the settings
// directory and what the permission dialog and its error box say (their
// captions are the program's, in DesktopConstants.h).
namespace pellora::constants
{
inline constexpr std::string_view kWhiteListFileName = "white_list";
inline constexpr std::string_view kBlackListFileName = "black_list";

// Shown instead of the site key when the origin gave an empty key.
inline constexpr std::string_view kUnknownWebsite = "Unknown Website";

inline constexpr std::string_view kSiteListWriteFailure = "Cannot write to White/Black Lists: ";

// The permission dialog.
inline constexpr std::string_view kSiteDialogQuestion = "This website is trying to connect to Pellora";
inline constexpr std::string_view kSiteDialogRemember = "Don't ask again for this site";
inline constexpr std::string_view kSiteDialogAllow = "Allow";
inline constexpr std::string_view kSiteDialogBlock = "Block";
inline constexpr std::string_view kSiteDialogFontFamily = "Arial";
inline constexpr int kSiteDialogFontPixels = 16;
}  // namespace pellora::constants
