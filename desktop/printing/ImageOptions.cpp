/*
 * Turns tags in a picture's file name into the pixel rectangle the picture is drawn in.
 * ReadImageOptions searches the name for each tag and leaves an option empty when its value cannot
 * be read. PlacePicture then converts the inches with ToPixels and falls back to fitting the
 * picture to the page when either edge is missing or rounds to 0. Nothing is shared between calls.
 */
#include "desktop/printing/ImageOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/Ascii.h"

#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
// "." is the decimal point whatever the locale.
constexpr char kDecimalPoint = '.';

std::optional<double> ReadInches(std::string_view fileName, std::string_view tag)
{
    const std::size_t found = fileName.find(tag);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = fileName.substr(found + tag.size());
    std::size_t length = 0;
    bool seenPoint = false;
    bool seenDigit = false;
    // A second point ends the number, so "2.5.png" after a tag reads as 2.5 and "3.png" as 3. A
    // sign ends it too, which keeps results from being negative.
    for (; length < rest.size(); ++length) {
        const char c = rest[length];
        if (ascii::IsDigit(c)) {
            seenDigit = true;
        } else if (c == kDecimalPoint && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    // from_chars ignores the locale: "." is always the decimal point.
    double value = 0;
    const auto result = std::from_chars(rest.data(), rest.data() + length, value);
    // Digits too many for a double fail here with a range error, and the option then counts as
    // absent.
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// Inches to device pixels; rint rounds halves to even in the default mode. A
// value beyond any page is held at the largest pixel number.
int ToPixels(std::optional<double> inches, int dpi)
{
    if (!inches) {
        return 0;
    }
    const double pixels = std::rint(*inches * dpi);
    // The limit is applied while the value is still a double, because casting one beyond int's
    // range is undefined.
    return static_cast<int>(std::min(pixels, static_cast<double>(std::numeric_limits<int>::max())));
}
}  // namespace

ImageOptions ReadImageOptions(std::string_view fileName)
{
    ImageOptions options;
    options.RightEdge = ReadInches(fileName, printing::kRightEdgeTag);
    if (options.RightEdge) {
        options.BottomEdge = ReadInches(fileName, printing::kBottomEdgeTag);
    }
    options.Left = ReadInches(fileName, printing::kLeftEdgeTag);
    options.Top = ReadInches(fileName, printing::kTopEdgeTag);
    const std::size_t found = fileName.find(printing::kOrientationTag);
    // A tag at the very end of the name has no character after it to read.
    if (found != std::string_view::npos && found + printing::kOrientationTag.size() < fileName.size()) {
        const char value = fileName[found + printing::kOrientationTag.size()];
        if (value == printing::kLandscape) {
            options.Orientation = PageOrientation::Landscape;
        } else if (value == printing::kPortrait) {
            options.Orientation = PageOrientation::Portrait;
        }
    }
    return options;
}

QRect PlacePicture(const ImageOptions& options, QSize picture, QSize printable, int horizontalDpi, int verticalDpi)
{
    const int right = ToPixels(options.RightEdge, horizontalDpi);
    const int bottom = ToPixels(options.BottomEdge, verticalDpi);
    // At 600 dpi, PX=1 and PW=3 give left 600, right 1800 and so a width of 1200.
    if (right > 0 && bottom > 0) {
        const int left = ToPixels(options.Left, horizontalDpi);
        const int top = ToPixels(options.Top, verticalDpi);
        return {left, top, right - left, bottom - top};
    }
    if (picture.width() <= 0 || picture.height() <= 0) {
        return {};
    }
    // The smaller ratio makes both sides fit, and small pictures grow too: 1000x500 on 4800x6600
    // gives ratios 4.8 and 13.2, so it becomes 4800x2400.
    const double scale = std::min(static_cast<double>(printable.width()) / picture.width(),
                                  static_cast<double>(printable.height()) / picture.height());
    return {0, 0, static_cast<int>(std::rint(picture.width() * scale)),
            static_cast<int>(std::rint(picture.height() * scale))};
}
}  // namespace pellora
