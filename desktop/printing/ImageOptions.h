#pragma once

#include <QRect>
#include <QSize>
#include <optional>
#include <string_view>

namespace pellora
{
enum class PageOrientation
{
    Unchanged,
    Portrait,
    Landscape,
};

// Where a picture goes on the page, read from its file name, in inches from
// the printable area's left and top. "PW=" and "PH=" are the right and bottom
// EDGES, not a width and height: with PX=1 and PW=3 the picture is 2 inches
// wide.
struct ImageOptions
{
    std::optional<double> RightEdge;                           // PW=
    std::optional<double> BottomEdge;                          // PH=, only read when PW= has a value
    std::optional<double> Left;                                // PX=
    std::optional<double> Top;                                 // PY=
    PageOrientation Orientation = PageOrientation::Unchanged;  // PO=L or PO=P

    bool operator==(const ImageOptions&) const = default;
};

// Reads the options from a file name without its directory. Each tag counts
// at its first occurrence, case-sensitively; its value is the run of digits
// and at most one "." right after it ("." is the decimal point whatever the
// locale); a run without digits leaves the option out.
ImageOptions ReadImageOptions(std::string_view fileName);

// The rectangle, in device pixels of the printable area, that the picture is
// stretched into. Inches become pixels at the given resolutions, rounded to
// the nearest integer with halves to even. With both edges above 0 the
// rectangle runs from (PX, PY) to (PW, PH); otherwise the picture is fitted
// to the printable area in the top-left corner, keeping its proportions.
QRect PlacePicture(const ImageOptions& options, QSize picture, QSize printable, int horizontalDpi, int verticalDpi);
}  // namespace pellora
