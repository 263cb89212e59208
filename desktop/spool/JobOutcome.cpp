#include "desktop/spool/JobOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace pellora
{
namespace
{
// Bytes that are not UTF-8 (a host name from the message, say) become U+FFFD:
// a browser drops a connection whose text message is not UTF-8.
QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

const char* JobStatusName(JobStatus status)
{
    switch (status) {
    case JobStatus::Printed:
        return "printed";
    case JobStatus::Failed:
        return "failed";
    case JobStatus::Cancelled:
        return "cancelled";
    case JobStatus::Refused:
        return "refused";
    }
    return "failed";
}

std::string JobEventText(std::uint64_t seq, std::size_t member, const JobOutcome& outcome)
{
    const std::string_view reason = ReasonCode(outcome.Reason);
    const QJsonObject event{
        {"event", "job"},
        {"seq", static_cast<qint64>(seq)},
        {"member", static_cast<qint64>(member)},
        {"status", JobStatusName(outcome.Status)},
        {"reason", QString::fromLatin1(reason.data(), static_cast<qsizetype>(reason.size()))},
        {"message", FromUtf8(outcome.Message)},
        {"printer", FromUtf8(outcome.Printer)},
    };
    return QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString();
}
}  // namespace pellora
