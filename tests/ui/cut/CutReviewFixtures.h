#pragma once

// Seeding for the cut review tests: a fresh orvanta.db with recordings, subtitle lines with word
// timings and cut plans written through the entity types, and sqlite3 on the same file.

#include "database/CutDecision.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace orvanta::test
{

using database::CutDecision;

struct Word {
    qint64 startMs;
    qint64 endMs;
    QString text;
    QString punctuation;
};

inline QString wordsJson(const QList<Word>& words)
{
    QJsonArray array;
    for (const Word& w : words) {
        QJsonArray entry { w.startMs, w.endMs, w.text };
        if (!w.punctuation.isEmpty())
            entry.append(w.punctuation);
        array.append(entry);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

inline int storeReviewRecording(const QString& videoPath, qint64 durationMs)
{
    database::Recording recording;
    recording.filePath = videoPath;
    recording.fileName = QFileInfo(videoPath).fileName();
    recording.durationMs = durationMs;
    return recording.store() ? recording.id : 0;
}

inline CutDecision::Item cut(qint64 startMs, qint64 endMs, const QString& reason, double confidence, bool accepted)
{
    return { 0, QStringLiteral("cut"), startMs, endMs, reason, confidence, accepted };
}

// The cuts in start order with the keeps between them, seq renumbered, over [0, durationMs).
inline QList<CutDecision::Item> planOf(QList<CutDecision::Item> cuts, qint64 durationMs)
{
    std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    QList<CutDecision::Item> plan;
    qint64 at = 0;
    for (const CutDecision::Item& c : cuts) {
        if (c.startMs > at)
            plan.append({ 0, QStringLiteral("keep"), at, c.startMs,
                at == 0 ? QStringLiteral("开场") : QStringLiteral("正文"), 1.0, true });
        plan.append(c);
        at = std::max(at, c.endMs);
    }
    if (at < durationMs)
        plan.append({ 0, QStringLiteral("keep"), at, durationMs, QStringLiteral("正文"), 1.0, true });
    for (int i = 0; i < plan.size(); ++i)
        plan[i].seq = i;
    return plan;
}

// The recording of the review examples: 90 s, cuts A (NG, accepted), B (filler, accepted) and
// C (silence, rejected, confidence 0.845) with keeps between them; a line "hello world," at 5 s,
// an 80-character line between A and B and a line after C.
inline QList<CutDecision::Item> examplePlan()
{
    return planOf({ cut(10000, 12000, QStringLiteral("ng:重来"), 1.0, true),
                      cut(20000, 21000, QStringLiteral("filler:嗯"), 0.9, true),
                      cut(30000, 35000, QStringLiteral("silence"), 0.845, false) },
        90000);
}

inline QString longLine()
{
    return QStringLiteral("这一句很长") + QString(70, QLatin1Char('x')) + QStringLiteral("结尾五个字");
}

inline bool seedExample(int recordingId)
{
    const QList<database::Subtitle::Item> lines {
        { 5000, 6000, QStringLiteral("hello world,"),
            wordsJson({ { 5200, 5600, QStringLiteral("hello"), {} },
                { 5600, 6000, QStringLiteral("world"), QStringLiteral(",") } }) },
        { 12500, 19000, longLine(), {} },
        { 40000, 42000, QStringLiteral("你好"),
            wordsJson({ { 40000, 41000, QStringLiteral("你"), {} }, { 41000, 42000, QStringLiteral("好"), {} } }) },
    };
    return database::Subtitle::replaceForRecording(recordingId, lines, QStringLiteral("mock")).ok
        && CutDecision::replaceForRecording(recordingId, examplePlan()) == examplePlan().size();
}

// A two-hour talk: 2,400 subtitle lines of 3 s with 20,000 timed words in all (Latin words and
// Chinese characters mixed), and 400 cuts of 1.5 s every 18 s with keeps between them, half of
// them accepted, of every detector's kind.
constexpr qint64 kLongDurationMs = 7200000;

inline bool seedLongTalk(int recordingId)
{
    QList<database::Subtitle::Item> lines;
    for (int i = 0; i < 2400; ++i) {
        const qint64 start = i * 3000LL;
        const int count = i % 3 == 0 ? 9 : 8;
        QList<Word> words;
        QString text;
        for (int k = 0; k < count; ++k) {
            const qint64 at = start + k * 300;
            const QString word = k % 3 == 0 ? QStringLiteral("word%1").arg(k) : QStringLiteral("说");
            const QString punctuation = k == count - 1 ? QStringLiteral("，") : QString();
            words.append({ at, at + 300, word, punctuation });
            text += word + punctuation;
        }
        lines.append({ start, start + 3000, text, wordsJson(words) });
    }
    const QStringList reasons { QStringLiteral("ng:重来"), QStringLiteral("filler:嗯"), QStringLiteral("silence"),
        QStringLiteral("pause"), QStringLiteral("stutter:我") };
    const QList<double> confidences { 1.0, 0.9, 0.8, 0.95 };
    QList<CutDecision::Item> cuts;
    for (int j = 0; j < 400; ++j) {
        const qint64 start = j * 18000LL + 5000;
        cuts.append(
            cut(start, start + 1500, reasons[j % reasons.size()], confidences[j % confidences.size()], j % 2 == 0));
    }
    const QList<CutDecision::Item> plan = planOf(cuts, kLongDurationMs);
    return database::Subtitle::replaceForRecording(recordingId, lines, QStringLiteral("mock")).ok
        && CutDecision::replaceForRecording(recordingId, plan) == plan.size();
}

// sqlite3 on the database file: its output, trimmed.
inline QString sqlite(const QString& dbPath, const QString& statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), { dbPath, statement });
    if (!process.waitForFinished(30000))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed()
        + QString::fromUtf8(process.readAllStandardError()).trimmed();
}

} // namespace orvanta::test
