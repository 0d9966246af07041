#pragma once

#include "cut/CutTypes.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace orvanta::services::cut
{

// Asks a cloud language model which subtitle lines were overwritten by a later re-saying (a
// retake): the lines go out in overlapping chunks, one chat-completion request after the other,
// and every verdict becomes a suggested cut ("retake:重说见 mm:ss", 0.7) that the user confirms
// in the cut review. GUI thread only; at most one request in flight.
class RetakeDetector : public QObject
{
    Q_OBJECT
public:
    // The line `drop` (index in the lines) is re-said by the later line `redo`.
    struct Verdict {
        int drop = 0;
        int redo = 0;
    };

    explicit RetakeDetector(QObject* parent = nullptr);

    QString apiKey;
    // detect() first fetches "dashscope/api_key" from the keyring (SecretCache) into apiKey;
    // without a key it logs that and reports no cuts.
    bool keyFromStore = false;
    QString model = QStringLiteral("qwen-plus");
    QUrl endpoint; // DashScope's chat-completion endpoint
    int transferTimeoutMs = 60000; // per request

    bool isBusy() const { return m_busy; }

    // Ends with exactly one ready or failed; with no lines, ready({}) before it returns and
    // nothing is sent.
    void detect(const QList<SubtitleLine>& lines);

    static QString systemPrompt();
    // "[i] text" per line of [first, end), i the index in the whole list.
    static QString buildUserPrompt(const QList<SubtitleLine>& lines, int first, int end);
    // Chunks of lines (first, end) within maxChars (text length + 8 per line; at least one line a
    // chunk), sharing up to `overlap` lines and always advancing.
    static QList<QPair<int, int>> chunkRanges(const QList<SubtitleLine>& lines, int maxChars, int overlap);
    // The verdicts of one reply whose indexes lie in [first, end), redo after drop by at most 5.
    static QList<Verdict> parseResponse(const QString& text, int first, int end);
    static QList<RawCut> cutsFor(const QList<SubtitleLine>& lines, const QList<Verdict>& verdicts);

signals:
    void ready(const QList<orvanta::services::cut::RawCut>& cuts);
    void failed(const QString& error);

private:
    void runNextChunk();
    void finish();

    QNetworkAccessManager* m_network = nullptr;
    bool m_busy = false;
    QList<SubtitleLine> m_lines;
    QList<QPair<int, int>> m_chunks;
    int m_nextChunk = 0;
    int m_failedChunks = 0;
    QString m_lastError;
    QList<Verdict> m_verdicts;
};

// The detector when the retake check is on ("cut/retakeLlmEnabled") and the program is not in
// local-only mode ("privacy/localOnlyMode"), set to fetch the DashScope key ("dashscope/api_key")
// when it runs; otherwise null, with a log line saying why (none when the check is off).
RetakeDetector* createRetakeDetectorFromConfig(QObject* parent);

} // namespace orvanta::services::cut
