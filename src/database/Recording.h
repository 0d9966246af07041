#pragma once

#include "database/Entity.h"

#include <QList>
#include <QSqlQuery>
#include <QString>

#include <optional>

namespace orvanta::database {

// One row of the table recordings: a recorded or imported video. remove() moves the row to
// the trash (is_deleted = 1); hardRemove() deletes it with all its child rows. Any thread may
// call these operations; each runs on that thread's own connection.
class Recording : public Entity {
public:
    bool store() override;
    bool remove() override;
    bool fetch(int id) override;
    QString tableName() const override { return QStringLiteral("recordings"); }

    // Deletes the row for good (marks, subtitles, chapters, cut decisions and alignment
    // findings go with it) and sets id to 0.
    bool hardRemove();
    void loadFromQuery(QSqlQuery& query);

    // Found also when in the trash; empty when there is no such row.
    static std::optional<Recording> findById(int id);
    // Newest first (created_at, then id); a limit below 1 means 200.
    static QList<Recording> fetchRecent(int limit);
    // Sum of file_size over the rows created in [fromUtc, untilUtc), those in the trash included
    // (their files still take the space); 0 when nothing matches or the query fails.
    static qint64 totalFileSizeCreated(const QDateTime& fromUtc, const QDateTime& untilUtc);
    // Whether a row (in the trash or not) names the file `path`; nullopt when the query fails.
    static std::optional<bool> hasFile(const QString& path);
    // Newest first, trash included; a limit below 1 means 1000.
    static QList<Recording> fetchAllIncludingDeleted(int limit);
    // These write only their columns; true also when no row has the id.
    static bool updateSummary(int id, const QString& summary, const QString& level);
    static bool updateScriptPath(int id, const QString& path);
    static bool updateFavorite(int id, bool favorite);
    // The size and length read from the file itself, when it was replaced underneath.
    static bool updateFileFacts(int id, qint64 fileSize, qint64 durationMs);

    QString filePath;
    QString fileName;
    qint64 fileSize = 0;
    qint64 durationMs = 0;
    QString thumbnailPath;
    QString captureMode = QStringLiteral("fullscreen");
    int monitorIndex = -1;
    int regionX = 0;
    int regionY = 0;
    int regionW = 0;
    int regionH = 0;
    QString windowTitle;
    QString audioSource = QStringLiteral("none");
    QString videoEncoder = QStringLiteral("openh264");
    QString container = QStringLiteral("mp4");
    bool hasCameraPip = false;
    bool hasKeystroke = false;
    QString title;
    QString tags;
    QString notes;
    // Written only by updateSummary and updateScriptPath, never by store().
    QString summary;
    QString summaryLevel;
    QString scriptPath;
    bool isDeleted = false;
    bool isFavorite = false;
};

} // namespace orvanta::database
