/*
 * Builds two forms of one reply from the scheduler's printers, joined text and compact JSON, with
 * a new SchedulerClient for each call so that calls share no state here.
 */
#include "desktop/printing/PrinterList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <vector>

#include "desktop/jobs/JobError.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/SchedulerClient.h"

namespace pellora
{
std::string GetPrinterList()
{
    const std::vector<std::string> names = SchedulerClient().Printers();
    std::string reply;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            reply += printing::kPrinterListSeparator;
        }
        reply += names[i];
    }
    return reply;
}

std::string GetPrinterListJson()
{
    PrinterListing listing;
    // An unavailable scheduler is an answer here: the listing stays empty and the reply is still
    // built, while other failures reach the caller.
    try {
        listing = SchedulerClient().Listing();
    } catch (const JobError& error) {
        if (error.Reason() != FailureReason::SchedulerUnavailable) {
            throw;
        }
    }
    QJsonArray printers;
    for (std::size_t i = 0; i < listing.Names.size(); ++i) {
        const std::string& name = listing.Names[i];
        // The default, if there is one, comes first; without one, index 0 is an ordinary printer,
        // hence both tests.
        printers.append(QJsonObject{
            {"name", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))},
            {"default", i == 0 && listing.HasDefault},
        });
    }
    const QJsonObject reply{
        {"printers", printers},
        {"scheduler", listing.Answered ? "ok" : "unavailable"},
    };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}
}  // namespace pellora
