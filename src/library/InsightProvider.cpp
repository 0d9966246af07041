#include "library/InsightProvider.h"

namespace orvanta::services::insight
{

QString summaryLevelWord(SummaryLevel level)
{
    switch (level) {
    case SummaryLevel::Medium:
        return QStringLiteral("medium");
    case SummaryLevel::Detail:
        return QStringLiteral("detail");
    default:
        return QStringLiteral("brief");
    }
}

IInsightProvider::IInsightProvider(QObject* parent)
    : QObject(parent)
{
    // Chapters cross queued connections too, so the list type is known by name.
    static const int registered = qRegisterMetaType<QList<InsightChapter>>();
    Q_UNUSED(registered);
}

} // namespace orvanta::services::insight
