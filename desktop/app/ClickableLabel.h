#pragma once

#include <QLabel>
#include <QMouseEvent>

namespace pellora
{
// A label that reports a click, for the picture and the text of the About window.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        emit clicked();
    }
};
}  // namespace pellora
