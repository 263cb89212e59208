#pragma once

#include <QPixmap>
#include <QSize>

namespace pellora
{
// The program's artwork is SVG, compiled in: a picture at the size it is shown
// at, on a transparent background. Main thread (it paints).
QPixmap RenderSvg(const char* resource, QSize size);
}  // namespace pellora
