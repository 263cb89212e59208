/*
 * Checks the about window's icon, text, size and hiding, and that its text label covers no drawn
 * part of its picture. Mouse presses are sent directly to the two child widgets, and the overlap
 * is counted pixel by pixel.
 */
#include "desktop/app/AboutWindow.h"

#include <QApplication>
#include <QDate>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QString>
#include <gtest/gtest.h>

#include "desktop/app/SitePermissionDialog.h"
#include "tests/support/QtApplication.h"

namespace pellora
{
namespace
{
class AboutWindowTest : public ::testing::Test
{
protected:
    // Qt widgets can only be constructed once an application object exists.
    AboutWindowTest() { test::EnsureApplication(); }
};

TEST_F(AboutWindowTest, EveryWindowShowsTheProgramsIcon)
{
    const AboutWindow about;
    EXPECT_FALSE(about.windowIcon().isNull());
    const SitePermissionDialog question;
    EXPECT_FALSE(question.windowIcon().isNull());
}

TEST_F(AboutWindowTest, ShowsVersionAndYearAndHidesOnClickOrClose)
{
    AboutWindow about;
    EXPECT_FALSE(about.isVisible());
    about.Open();
    EXPECT_TRUE(about.isVisible());
    EXPECT_TRUE(about.AboutText()->isVisible());
    const QString text = about.AboutText()->text();
    EXPECT_TRUE(text.startsWith("Version: 1.0.1.0 \r\n\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::number(QDate::currentDate().year())));
    EXPECT_TRUE(about.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(about.size(), QSize(436, 177));

    const QPointF inside(5, 5);
    // The press alone must hide the window, as no release follows. The same event serves both
    // widgets.
    QMouseEvent press(QEvent::MouseButtonPress, inside, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(about.Artwork(), &press);
    EXPECT_FALSE(about.isVisible());

    about.Open();
    QApplication::sendEvent(about.AboutText(), &press);
    EXPECT_FALSE(about.isVisible());

    about.Open();
    // close returns false when the window refuses the close event.
    EXPECT_FALSE(about.close());  // closing only hides
    EXPECT_FALSE(about.isVisible());
    // Children of a hidden window are never visible, so this asks instead whether the label would
    // appear along with the window.
    EXPECT_TRUE(about.AboutText()->isVisibleTo(&about));
}

TEST_F(AboutWindowTest, TextLeavesThePictureUncovered)
{
    // The text's opaque white panel lies over the picture's lower right part:
    // the artwork must leave that part empty, or the panel cuts through it.
    const AboutWindow about;
    const QImage picture = about.Artwork()->pixmap().toImage();
    // Pixels and widget coordinates only match while the picture is shown unscaled.
    ASSERT_EQ(picture.size(), about.Artwork()->size());
    // Moves the text's rectangle into picture coordinates: with the artwork at (10, 20), a corner
    // at (200, 100) becomes (190, 80). The intersection drops what lies outside the picture.
    const QRect covered = about.AboutText()->geometry().translated(-about.Artwork()->pos()).intersected(picture.rect());
    // Without an overlap the count below would be zero and prove nothing.
    ASSERT_FALSE(covered.isEmpty());
    int underText = 0;
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Even a faintly opaque pixel counts as drawn.
            if (qAlpha(picture.pixel(x, y)) != 0) {
                ++drawn;
                underText += covered.contains(x, y) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(underText, 0) << "pixels of the picture under the About text";
    // A picture that failed to render would pass the check above.
    EXPECT_GT(drawn, picture.width() * picture.height() / 2);
}
}  // namespace
}  // namespace pellora
