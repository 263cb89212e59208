#pragma once

#include <QDialog>
#include <string_view>

#include "desktop/router/UserInteraction.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace pellora
{
// The modal question whether a web site may use the program. "Allow" (also the
// Enter key) allows the site; "Block", the Escape key and closing the window
// block it. A form is made for one question and not reused, so the check box
// always starts unticked. Made without a parent, QDialog centres it on the
// screen when it opens.
class TWhiteListAskForm : public QDialog
{
    Q_OBJECT

public:
    explicit TWhiteListAskForm(QWidget* parent = nullptr);

    // Shows the site text and waits for the user. Without canRemember the check
    // box is disabled and unticked.
    UserInteraction::SiteAnswer Ask(const QString& siteText, bool canRemember);

    // The whole question for an origin through this form, with the remembered
    // answer written to the lists (see AskPermission in SiteQuestion.h); a
    // failure to write goes to interaction's error box.
    bool AskPermission(std::string_view origin, UserInteraction& interaction);

    // Designer components.
    QLabel* Label1 = nullptr;
    QLabel* lblSite = nullptr;
    QCheckBox* chkRemember = nullptr;
    QPushButton* btnAllow = nullptr;
    QPushButton* btnBlock = nullptr;

public slots:
    // The form's creation event; there is nothing to do then.
    void FormCreate();
};
}  // namespace pellora
