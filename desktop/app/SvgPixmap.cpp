/*
 * Paints an SVG resource into a pixmap, cleared first because a new QPixmap starts with undefined
 * pixels.
 */
#include "desktop/app/SvgPixmap.h"

#include <QPainter>
#include <QString>
#include <QSvgRenderer>

namespace pellora
{
QPixmap RenderSvg(const char* resource, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}
}  // namespace pellora
