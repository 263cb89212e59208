#pragma once

#include <QDialog>
#include <string_view>

#include "desktop/sites/SiteQuestion.h"

class QCheckBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QTimer;

namespace pellora
{
// The modal question whether a web site may use the program. "Allow" allows
// the site; "Block", the Escape key and closing the window block it. The
// buttons and the check box take input only once a second has passed without
// a key press since the dialog appeared: each key pressed while it waits
// starts the second anew, so keys typed for the page or held down never reach
// them. Activated again later, the dialog lets keys act only after such a
// second once more (clicks at once). Neither button is the default and the
// focus is on none: Space and Enter press only the button that Tab (check box,
// Allow, Block) or a click put the focus on, and a key's repeats never act. A dialog
// is made for one question and not reused, so the check box always starts
// unticked. Made without a parent, QDialog centres it on the screen when it
// opens.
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
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QTimer* MakeDelay();
    // True when the key is not to act: it came while a delay runs (and starts
    // it anew), or it is a repeat of a held key. A fresh Escape always acts.
    bool SwallowKey(QKeyEvent& key);
    void SetInputEnabled(bool enabled);

    bool m_canRemember = true;
    // Owned by the dialog, as its children. The buttons and the check box
    // take input when the first has run out; keys act only while neither runs.
    QTimer* m_inputDelay = nullptr;
    QTimer* m_keyDelay = nullptr;
    QLabel* m_questionLabel = nullptr;
    QLabel* m_siteLabel = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QPushButton* m_allowButton = nullptr;
    QPushButton* m_blockButton = nullptr;
};
}  // namespace pellora
