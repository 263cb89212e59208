#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/router/UserInteraction.h"

namespace pellora::test
{
// Answers the program's questions from a script and records what it was told,
// so the tests can play the local user without a screen.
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

    void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override
    {
        Messages.push_back({title, text, icon});
    }

    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override
    {
        SiteQuestions.push_back({siteText, canRemember});
        if (WhileAsked) {
            WhileAsked();
        }
        if (SiteAnswers.empty()) {
            return {};
        }
        const SiteAnswer answer = SiteAnswers.front();
        SiteAnswers.pop_front();
        return answer;
    }

    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override
    {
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
};
}  // namespace pellora::test
