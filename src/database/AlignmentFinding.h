#pragma once

#include "database/Entity.h"

#include <QList>
#include <QMetaType>
#include <QSqlQuery>
#include <QString>

namespace orvanta::database {

// One row of alignment_findings: a difference between a recording's script outline and what
// was said. Texts are stored as given. Any thread may call these operations; each runs on
// that thread's own connection.
class AlignmentFinding : public Entity {
public:
    struct Item {
        QString findingType; // "missing", "wrong" or "disorder"
        QString outlinePoint;
        QString detail;
        QString severity; // "high", "medium" or "low"
    };

    bool store() override;
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("alignment_findings"); }
    void loadFromQuery(QSqlQuery& query);

    // Replaces the recording's findings in one transaction, all or nothing. Returns the
    // number inserted (items.size()); 0 after any failure, the old findings then kept.
    // An empty list clears the recording's findings.
    static int replaceForRecording(int recordingId, const QList<Item>& items);
    // In insertion order (id ascending).
    static QList<AlignmentFinding> findByRecording(int recordingId);

    int recordingId = 0;
    QString findingType;
    QString outlinePoint; // NULL in the row when empty, as are detail and severity
    QString detail;
    QString severity;
};

} // namespace orvanta::database

Q_DECLARE_METATYPE(QList<orvanta::database::AlignmentFinding::Item>)
