#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/router/UserInteraction.h"

namespace pellora::test
{
// Answers the program's questions from a script and records what it was told,
// so the tests can play the local user without a screen.
//
// Callable from several threads at once: the calls record and take answers
// under a lock. A test sets the script before the calls begin and reads the
// records only after its own point of synchronisation (the calling threads
// joined, or a reply that comes after the call).
class ScriptedInteraction : public UserInteraction
{
public:
    struct Message
    {
        QString Title;
        QString Text;
        MessageIcon Icon;
    };
    struct SiteQuestion
    {
        QString SiteText;
        bool CanRemember;
    };

    using UserInteraction::ShowMessage;
    // Nothing to wait for: the box counts as closed at once, on the calling
    // thread.
    void ShowMessage(const QString& title, const QString& text, MessageIcon icon, std::function<void()> closed) override
    {
        {
            const std::lock_guard lock(m_mutex);
            Messages.push_back({title, text, icon});
        }
        if (closed) {
            closed();
        }
    }

    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override
    {
        std::function<void()> whileAsked;
        {
            const std::lock_guard lock(m_mutex);
            SiteQuestions.push_back({siteText, canRemember});
            whileAsked = WhileAsked;
        }
        // Unlocked: the user's doings may show messages or ask again.
        if (whileAsked) {
            whileAsked();
        }
        const std::lock_guard lock(m_mutex);
        if (SiteAnswers.empty()) {
            return {};
        }
        const SiteAnswer answer = SiteAnswers.front();
        SiteAnswers.pop_front();
        return answer;
    }

    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override
    {
        const std::lock_guard lock(m_mutex);
        PrinterQuestions.push_back(currentPrinter);
        return PrinterAnswer;
    }

    std::vector<Message> Messages;
    std::vector<SiteQuestion> SiteQuestions;
    std::deque<SiteAnswer> SiteAnswers;  // unanswered questions count as "Block"
    // Runs while a site question is open, as the user takes their time.
    std::function<void()> WhileAsked;
    std::vector<QString> PrinterQuestions;
    std::optional<QString> PrinterAnswer;  // empty: the print dialog is cancelled

private:
    std::mutex m_mutex;
};
}  // namespace pellora::test
