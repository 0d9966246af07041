#pragma once

#include "database/AlignmentFinding.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace orvanta::services::align
{

// One chat-completion request that compares a script outline with what was said and lists the
// problems: outline points never covered ("missing"), statements contradicting the outline
// ("wrong") and a telling order that departs from it ("disorder"). GUI thread only.
class ScriptAlignProvider : public QObject
{
    Q_OBJECT
public:
    explicit ScriptAlignProvider(QObject* parent = nullptr);

    QString apiKey;
    QString model = QStringLiteral("qwen-turbo");
    QUrl endpoint; // DashScope's chat-completion endpoint
    int transferTimeoutMs = 30000;

    // Ends with exactly one finished or failed. An answer that holds no JSON array fails
    // ("DashScope 响应无有效 JSON 数组"); only a parsed array, empty or not, finishes.
    void align(const QString& outline, const QString& subtitles);

    static QString systemPrompt();
    // The first `max` UTF-16 units followed by "\n…(已截断)" when longer; else unchanged.
    static QString truncate(const QString& text, int max);
    static QString buildUserPrompt(const QString& outline, const QString& subtitles);
    // The findings of the answer's JSON array (from its first "[" to its last "]"): elements of
    // type "missing", "wrong" or "disorder", severity "medium" when none. *ok is false when no
    // array could be read.
    static QList<database::AlignmentFinding::Item> parseFindings(const QString& answer, bool* ok = nullptr);

signals:
    void finished(const QList<orvanta::database::AlignmentFinding::Item>& items);
    void failed(const QString& error);

private:
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace orvanta::services::align
