#pragma once

#include <QRect>
#include <QSize>

// Fixed values of the tray program's windows and texts.
namespace pellora::ui
{
inline constexpr const char* kApplicationTitle = "Pellora";
inline constexpr const char* kErrorTitle = "Pellora - Error";

// The hidden main window, which doubles as the About window.
inline constexpr QSize kMainFormClientSize{436, 177};
inline constexpr QRect kImage1Geometry{16, 24, 400, 130};
inline constexpr QRect kAboutLabelGeometry{168, 88, 249, 74};
inline constexpr int kTrayIconSize = 16;
inline constexpr int kWindowIconSizes[] = {16, 32, 48, 128};
// Largest and smallest point sizes tried when fitting the About text to its label.
inline constexpr int kAboutMaxPointSize = 28;
inline constexpr int kAboutMinPointSize = 6;

inline constexpr const char* kAboutPicture = ":/pellora/about.svg";
inline constexpr const char* kWindowIcon = ":/pellora/icon.svg";
inline constexpr const char* kTrayIcon = ":/pellora/tray.svg";
}  // namespace pellora::ui
