#pragma once

// The captions of the tray program's windows and message boxes.
namespace pellora::ui
{
inline constexpr const char* kApplicationTitle = "Pellora";
inline constexpr const char* kErrorTitle = "Pellora - Error";
}  // namespace pellora::ui
