#pragma once

#include "database/Subtitle.h"

#include <QList>
#include <QVector>
#include <QWidget>

#include <utility>

class QLabel;
class QPushButton;
class QTextEdit;

namespace orvanta
{

// One word of the transcript document: where its text sits (UTF-16 positions, as QTextCursor
// counts them) and when it was said.
struct TranscriptToken {
    int position = 0;
    int length = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// One cut of the plan as the transcript shows it: [startMs, endMs), struck through when accepted,
// on a light yellow background when it is only a suggestion that stays in the video.
struct TranscriptCutSpan {
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool accepted = false;
};

// The recording's transcript as running text, one paragraph per subtitle line, with the words of
// accepted cuts struck through. The user selects words and asks to cut them (Delete) or to keep
// struck ones again; a click on a word reports its time. A word belongs to the first span (in the
// host's order) that holds the midpoint of its time. The view never changes its spans itself:
// the host answers its signals with setCuts or setContent. GUI thread only.
class TranscriptCutView : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptCutView(QWidget* parent = nullptr);
    ~TranscriptCutView() override;

    // Rebuilds the document from the lines (any order) and shows the spans; keeps the scroll
    // position.
    void setContent(const QList<database::Subtitle>& lines, const QList<TranscriptCutSpan>& spans);
    // Re-colours the words for new spans; the text stays.
    void setCuts(const QList<TranscriptCutSpan>& spans);

    const QList<TranscriptToken>& documentTokens() const { return tokens; }

    // The token holding the document position, or -1.
    static int tokenAt(const QList<TranscriptToken>& tokens, int position);
    // First and last token overlapping [from, to); (-1, -1) when none does.
    static std::pair<int, int> tokensInRange(const QList<TranscriptToken>& tokens, int from, int to);
    // The first span holding the token's midpoint time, or -1.
    static int cutIndexOf(const TranscriptToken& token, const QList<TranscriptCutSpan>& spans);

signals:
    void deleteRequested(qint64 startMs, qint64 endMs);
    void restoreRequested(const QList<int>& cutIndices);
    void activated(qint64 posMs, int cutIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestDeleteSelection();
    void requestRestoreSelection();
    void applyFormats();
    void updateButtons();
    std::pair<int, int> selectedTokens() const;

    QTextEdit* textEdit = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* restoreButton = nullptr;
    QList<database::Subtitle> lines;
    QList<TranscriptToken> tokens;
    QList<TranscriptCutSpan> cuts;
    // Per token: the span it belongs to (-1 for none) and the look its text has now (0 plain,
    // 1 cut, 2 suggestion). Recomputed when the spans change, so only changed words are re-formatted.
    QVector<int> tokenCut;
    QVector<char> tokenLook;
    // (position, length) of every struck token in document order, for the strike lines.
    QList<std::pair<int, int>> struck;
};

} // namespace orvanta
