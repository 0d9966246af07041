#pragma once

// Fixtures of the review page tests: works in a real database, videos made by ffmpeg, a subtitle
// file beside a video, and a tutorial project written with TutorialStore.

#include "database/Chapter.h"
#include "database/Recording.h"
#include "support/MediaFixture.h"
#include "tutorial/TutorialStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace orvanta::test
{

// A testsrc2 picture of 640×360 at 30 fps with a 440 Hz tone, `seconds` long, in H.264 and AAC.
inline bool makeReviewVideo(const QString& path, int seconds, QString* error)
{
    const QString d = QString::number(seconds);
    return makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=" + d, "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
                         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest" },
        path, error);
}

// A recordings row for `path`; -1 when it cannot be stored.
inline int addWorkRow(const QString& path, const QString& captureMode, qint64 durationMs, const QString& title = {})
{
    database::Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.captureMode = captureMode;
    row.durationMs = durationMs;
    // What the file itself says, as the pages read it again; 1 MB for a file that is not there.
    row.fileSize = QFileInfo(path).isFile() ? QFileInfo(path).size() : 1048576;
    row.title = title;
    return row.store() ? row.id : -1;
}

// An SRT text of the cues (start ms, end ms, text).
inline QByteArray srtText(const QList<std::tuple<qint64, qint64, QString>>& cues)
{
    const auto time = [](qint64 ms) {
        return QStringLiteral("%1:%2:%3,%4")
            .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    QString out;
    int n = 0;
    for (const auto& [start, end, text] : cues)
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n").arg(++n).arg(time(start), time(end), text);
    return out.toUtf8();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A tutorial of two steps: s1 voiced (4200 ms) with an active take of 5000 ms after a 600 ms lead
// (status recorded), s2 neither voiced nor recorded.
inline std::optional<services::tutorial::Tutorial> makeReviewTutorial(const services::tutorial::TutorialStore& store)
{
    using namespace services::tutorial;
    CreateParams params;
    params.title = QStringLiteral("打开深色模式");
    params.steps = { { QStringLiteral("打开设置"), QStringLiteral("先点齿轮。然后看左边。"),
                         QStringLiteral("点左下角齿轮"), {}, {} },
        { QStringLiteral("切换主题"), QStringLiteral("把主题切成深色。"), {}, {}, {} } };
    std::optional<Tutorial> t = store.create(params);
    if (!t)
        return std::nullopt;
    TutorialStep& first = t->steps[0];
    first.voice = StepVoice { QStringLiteral("voice/s1.wav"), 4200, 9, QStringLiteral("h"), QStringLiteral("now") };
    first.takes = QJsonArray { QJsonObject { { "take_id", "s1_t1" }, { "path", "takes/s1_t1.mp4" },
        { "video_ms", 5600 }, { "lead_ms", 600 }, { "active", true }, { "created_at", "now" } } };
    first.status = StepStatus::Recorded;
    if (!store.save(*t))
        return std::nullopt;
    return t;
}

} // namespace orvanta::test
