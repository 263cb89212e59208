#include "desktop/app/QtUserInteraction.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>
#include <utility>

#include "desktop/app/SitePermissionDialog.h"
#include "desktop/service/MainThreadHandOff.h"

namespace pellora
{
namespace
{
constexpr const char* kClosedBeforePrinting = "Pellora was closed before the job was printed.";

bool IsMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Queued on the application object: it lives as long as the main thread's
// event loop can run anything.
void PostToMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void RunOnMainThread(std::function<void()> work)
{
    if (!work) {
        return;
    }
    if (IsMainThread()) {
        work();
    } else {
        PostToMainThread(std::move(work));
    }
}

bool ChooseStandardError(MessageOutput output)
{
    switch (output) {
    case MessageOutput::Boxes:
        return false;
    case MessageOutput::StandardError:
        return true;
    case MessageOutput::ByPlatform:
        break;
    }
    // Without a screen nobody could see or close a box.
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}
}  // namespace

QtUserInteraction::QtUserInteraction(MessageOutput output)
    : m_toStandardError(ChooseStandardError(output)), m_boxes(std::make_shared<MessageBoxes>()),
      m_questions(MainThreadHandOff::Create())
{
}

QtUserInteraction::~QtUserInteraction()
{
    // Releases any caller still queued rather than leaving it waiting on a
    // hand-off nobody serves.
    QtUserInteraction::Shutdown();
}

void QtUserInteraction::ShowMessage(const QString& title, const QString& text, MessageIcon icon,
                                    std::function<void()> closed)
{
    // Written by the calling thread itself: after Shutdown the main thread's
    // event loop may never run again, and the line must not be lost.
    if (m_toStandardError || m_shutDown.load(std::memory_order_acquire)) {
        WriteMessageLine(title, text);
        RunOnMainThread(std::move(closed));
        return;
    }
    if (IsMainThread()) {
        m_boxes->Show(title, text, icon, std::move(closed));
        return;
    }
    PostToMainThread([boxes = std::weak_ptr(m_boxes), title, text, icon, closed = std::move(closed)]() mutable {
        if (const std::shared_ptr<MessageBoxes> open = boxes.lock()) {
            open->Show(title, text, icon, std::move(closed));
        } else {
            WriteMessageLine(title, text);
        }
    });
}

void QtUserInteraction::Ask(const std::function<void()>& question)
{
    if (m_shutDown.load(std::memory_order_acquire)) {
        throw InteractionClosed(kClosedBeforePrinting);
    }
    // A copy, so that the hand-off outlives this call whatever happens to
    // this object meanwhile.
    const std::shared_ptr<MainThreadHandOff> questions = m_questions;
    const bool asked = questions->Run([this, &question] {
        question();
        // Quitting ended the dialog's event loop: its answer must not start a
        // job after the user quit.
        if (m_shutDown.load(std::memory_order_acquire)) {
            throw InteractionClosed(kClosedBeforePrinting);
        }
    });
    if (!asked) {
        throw InteractionClosed(kClosedBeforePrinting);
    }
}

SitePrompt::SiteAnswer QtUserInteraction::AskSitePermission(const QString& siteText, bool canRemember)
{
    SiteAnswer answer;
    Ask([&] {
        // A new dialog for every question, so the check box always starts unticked.
        SitePermissionDialog dialog;
        answer = dialog.Ask(siteText, canRemember);
    });
    return answer;
}

std::optional<QString> QtUserInteraction::ChoosePrinter(const QString& currentPrinter)
{
    std::optional<QString> chosen;
    Ask([&] {
        QPrinter printer;
        printer.setPrinterName(currentPrinter);
        QPrintDialog dialog(&printer);
        if (dialog.exec() == QDialog::Accepted) {
            chosen = printer.printerName();
        }
    });
    return chosen;
}

void QtUserInteraction::Shutdown()
{
    m_shutDown.store(true, std::memory_order_release);
    m_questions->Shutdown();
    m_boxes->Stop();
}

std::size_t QtUserInteraction::WaitingQuestions() const
{
    return m_questions->QueuedCount();
}
}  // namespace pellora
