#pragma once

#include <QDialog>
#include <string_view>

#include "desktop/sites/SiteQuestion.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QTimer;

namespace pellora
{
// The modal question whether a web site may use the program. "Allow" (also the
// Enter key) allows the site; "Block", the Escape key and closing the window
// block it. The buttons and the check box take input only a second after the
// dialog appears; then the focus goes to Allow. A dialog is made for one
// question and not reused, so the check box always starts unticked. Made
// without a parent, QDialog centres it on the screen when it opens.
class SitePermissionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SitePermissionDialog(QWidget* parent = nullptr);

    // Shows the site text and waits for the user. Without canRemember the check
    // box stays disabled and unticked, and the answer never says Remember.
    SitePrompt::SiteAnswer Ask(const QString& siteText, bool canRemember);

    // The whole question for an origin through this dialog, with the remembered
    // answer written to the lists (see AskPermission in SiteQuestion.h); a
    // failure to write goes to errors' error box.
    bool AskPermission(std::string_view origin, SitePrompt& errors);

    [[nodiscard]] QLabel* QuestionLabel() const noexcept { return m_questionLabel; }
    [[nodiscard]] QLabel* SiteLabel() const noexcept { return m_siteLabel; }
    [[nodiscard]] QCheckBox* RememberBox() const noexcept { return m_rememberBox; }
    [[nodiscard]] QPushButton* AllowButton() const noexcept { return m_allowButton; }
    [[nodiscard]] QPushButton* BlockButton() const noexcept { return m_blockButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetInputEnabled(bool enabled);

    bool m_canRemember = true;
    // Owned by the dialog, as its children.
    QTimer* m_inputDelay = nullptr;
    QLabel* m_questionLabel = nullptr;
    QLabel* m_siteLabel = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QPushButton* m_allowButton = nullptr;
    QPushButton* m_blockButton = nullptr;
};
}  // namespace pellora
