#include "desktop/app/QtUserInteraction.h"

#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

#include "tests/support/QtApplication.h"

namespace pellora
{
namespace
{
// Error texts carry what pages sent, such as a zip entry's name: the box must
// show markup as it is, never as a link or a line break.
TEST(QtUserInteractionTest, MessageBoxShowsMarkupAsText)
{
    test::EnsureApplication();
    // Short, so that the box needs no line breaks of its own.
    const QString text = "<a href=\"https://x.example\">a</a><br>b<br>c";
    for (const MessageIcon icon : {MessageIcon::None, MessageIcon::Information, MessageIcon::Error}) {
        const std::unique_ptr<QMessageBox> box = MakeMessageBox("Pellora - Error", text, icon);
        EXPECT_EQ(box->windowTitle(), "Pellora - Error");
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // Rendered markup would break the text into three lines.
        box->show();
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        box->hide();
    }
}
}  // namespace
}  // namespace pellora
