/*
 * Shows a transcript as one text document in which each word remembers its characters and its
 * time, so that selections and clicks become time ranges. Setting the content writes the
 * paragraphs and the token list; a formatting pass then matches each token's midpoint against the
 * cut spans and colours it. Deleting, restoring and clicking only emit signals; the cuts change
 * when the owner hands in a new list. Token list, per-token cut index, per-token look and struck
 * ranges are parallel views of the same text and must be rebuilt together.
 */
#include "ui/cut/TranscriptCutView.h"

#include "speech/AsrTypes.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <set>

namespace orvanta
{

namespace
{

// The read-only transcript; draws a red line over every struck word it is told of. Only the
// ranges inside the visible part of the document are looked at on a paint.
class StrikeTextEdit : public QTextEdit
{
public:
    using QTextEdit::QTextEdit;
    ~StrikeTextEdit() override = default;

    // Yields (position, length) pairs in ascending order without overlap; the binary search and
    // the early loop exit in paintEvent both depend on that.
    std::function<QList<std::pair<int, int>>()> strikeRanges;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTextEdit::paintEvent(event);
        const QList<std::pair<int, int>> ranges = strikeRanges ? strikeRanges() : QList<std::pair<int, int>>();
        if (ranges.isEmpty())
            return;
        const int firstVisible = cursorForPosition(QPoint(0, 0)).position();
        const int lastVisible = cursorForPosition(viewport()->rect().bottomRight()).position();
        // Finds the first range that ends after the first visible character, so a word that starts
        // above the viewport and runs into it is still drawn.
        auto it = std::lower_bound(ranges.begin(), ranges.end(), firstVisible,
            [](const std::pair<int, int>& range, int pos) { return range.first + range.second <= pos; });
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(UiStyle::color(UiStyle::palette().danger), 1.5));
        const int scrollX = horizontalScrollBar()->value();
        const int scrollY = verticalScrollBar()->value();
        QTextDocument* doc = document();
        for (; it != ranges.end() && it->first <= lastVisible; ++it) {
            const QTextBlock block = doc->findBlock(it->first);
            QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
            if (!layout)
                continue;
            const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block);
            const int from = it->first - block.position();
            const int to = from + it->second;
            const qreal strikePos = QFontMetricsF(layout->font()).strikeOutPos();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                // A wrapped word is drawn piece by piece, clipped to each line. With a word at 8
                // to 12 and lines starting at 0 and 10, the first line draws 8 to 10 and the
                // second 10 to 12.
                const int a = std::max(from, line.textStart());
                const int b = std::min(to, line.textStart() + line.textLength());
                if (a >= b)
                    continue;
                const qreal x1 = line.cursorToX(a) + blockRect.left() - scrollX;
                const qreal x2 = line.cursorToX(b) + blockRect.left() - scrollX;
                // The block rectangle is in document coordinates, hence the scroll offset. Line
                // top plus ascent is the baseline, and the strike position is measured upwards
                // from it.
                const qreal y = blockRect.top() - scrollY + line.y() + line.ascent() - strikePos;
                painter.drawLine(QPointF(x1, y), QPointF(x2, y));
            }
        }
    }
};

// The first span (in list order) holding a time, found by binary search over the elementary
// intervals between all span bounds.
class SpanIndex
{
public:
    // Sweeps over the span bounds in time order, keeping the set of open spans. Spans 0 = [0, 100)
    // and 1 = [50, 150) give bounds 0, 50, 100, 150 with owners 0, 0, 1, -1.
    explicit SpanIndex(const QList<TranscriptCutSpan>& spans)
    {
        QVector<std::pair<qint64, int>> events; // (time, +index+1 opens / -(index+1) closes)
        events.reserve(spans.size() * 2);
        for (int i = 0; i < spans.size(); ++i) {
            // Empty and reversed spans hold no time and are dropped. What remains opens and closes
            // at different times, so the order of events that share a time does not matter. The
            // index is shifted by one because 0 could not carry a sign.
            if (spans[i].startMs < spans[i].endMs) {
                events.append({ spans[i].startMs, i + 1 });
                events.append({ spans[i].endMs, -(i + 1) });
            }
        }
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::set<int> open;
        for (int k = 0; k < events.size();) {
            const qint64 at = events[k].first;
            for (; k < events.size() && events[k].first == at; ++k) {
                if (events[k].second > 0)
                    open.insert(events[k].second - 1);
                else
                    open.erase(-events[k].second - 1);
            }
            bounds.append(at);
            // The set is ordered, so its first element is the lowest open index, which is the span
            // that comes first in the list.
            owner.append(open.empty() ? -1 : *open.begin());
        }
    }

    int indexAt(qint64 ms) const
    {
        // Picks the last bound at or before the time, making a span's start inclusive and its end
        // exclusive. Times after the last bound land on an owner of -1, since every span is closed
        // by then.
        const auto it = std::upper_bound(bounds.begin(), bounds.end(), ms);
        if (it == bounds.begin())
            return -1;
        return owner[int(it - bounds.begin()) - 1];
    }

private:
    QVector<qint64> bounds;
    QVector<int> owner; // owner[j] holds [bounds[j], bounds[j + 1])
};

qint64 midpoint(const TranscriptToken& token)
{
    // A word belongs to the cut that holds its middle, so one that a cut merely grazes stays. The
    // division drops the half: 100 to 201 gives 150.
    return (token.startMs + token.endMs) / 2;
}

bool isAsciiAlnum(QChar c)
{
    // Deliberately narrower than QChar::isLetterOrNumber, which also accepts Chinese characters;
    // those must be joined without a space.
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Line and paragraph breaks inside a word would split the paragraph; they show as spaces.
QString flatText(QString text)
{
    // Replaces one character by one, so the length is unchanged.
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
            || c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

QString stampOf(qint64 startMs)
{
    // Minutes are not carried into hours: 3,661,000 ms shows as 61:01.
    const qint64 seconds = startMs / 1000;
    return QString::asprintf(
        "%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString buttonQss(const QString& name, bool danger)
{
    const Palette& p = UiStyle::palette();
    const QString base = danger
        ? QStringLiteral("background:%1; color:%2; border:1px solid %2;").arg(p.dangerSoft, p.danger)
        : QStringLiteral("background:%1; color:%2; border:1px solid %3;").arg(p.surface, p.ink, p.borderStrong);
    const QString hover = danger
        ? QString()
        : QStringLiteral("QPushButton#%1:hover { color:%2; border-color:%2; }").arg(name, p.primary);
    // The multi-argument arg() substitutes everything in one pass, so text inserted through base
    // or hover is not scanned for place markers again.
    return QStringLiteral("QPushButton#%1 { %2 border-radius:6px; padding:4px 10px; font-size:12px; }%3"
                          "QPushButton#%1:disabled { background:transparent; color:%4; border:1px solid %5; }")
        .arg(name, base, hover, p.faint, p.border);
}

} // namespace

TranscriptCutView::TranscriptCutView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cutEditorTranscriptView"));
    setAttribute(Qt::WA_StyledBackground);
    UiStyle::bindStyleSheet(
        this, [] { return QStringLiteral("QWidget#cutEditorTranscriptView { background:transparent; }"); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    hintLabel = new QLabel(tr("选中文字后按 Delete 删除；删除线 = 导出时剪掉，浅黄底 = 有建议但保留"), this);
    hintLabel->setObjectName(QStringLiteral("cutEditorTranscriptHint"));
    hintLabel->setWordWrap(true);
    UiStyle::bindStyleSheet(hintLabel, [] {
        return QStringLiteral("QLabel#cutEditorTranscriptHint { color:%1; font-size:11px; background:transparent; }")
            .arg(UiStyle::palette().faint);
    });
    restoreButton = new QPushButton(tr("恢复所选"), this);
    restoreButton->setObjectName(QStringLiteral("cutEditorTranscriptRestoreButton"));
    restoreButton->setToolTip(tr("选中文字所在的剪辑点改为保留"));
    restoreButton->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(
        restoreButton, [] { return buttonQss(QStringLiteral("cutEditorTranscriptRestoreButton"), false); });
    deleteButton = new QPushButton(tr("删除所选"), this);
    deleteButton->setObjectName(QStringLiteral("cutEditorTranscriptDeleteButton"));
    deleteButton->setToolTip(tr("剪掉选中文字对应的片段（Delete）"));
    deleteButton->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(
        deleteButton, [] { return buttonQss(QStringLiteral("cutEditorTranscriptDeleteButton"), true); });
    top->addWidget(hintLabel, 1);
    top->addWidget(restoreButton);
    top->addWidget(deleteButton);
    layout->addLayout(top);

    auto* edit = new StrikeTextEdit(this);
    textEdit = edit;
    edit->setObjectName(QStringLiteral("cutEditorTranscriptText"));
    edit->setAccessibleName(tr("文稿"));
    edit->setReadOnly(true);
    edit->setTabChangesFocus(true);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The text is rewritten and recoloured by code only, so undo steps would just take up memory.
    edit->setUndoRedoEnabled(false);
    edit->setFrameShape(QFrame::NoFrame);
    UiStyle::bindStyleSheet(edit, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QTextEdit#cutEditorTranscriptText { background:%1; color:%2; border:1px solid %3; "
                              "border-radius:8px; padding:12px; font-size:14px; selection-background-color:%4; "
                              "selection-color:%2; }")
            .arg(p.surface, p.ink, p.border, p.selection);
    });
    // The lambda reads the member at each paint, so applyFormats only has to refill it and request
    // an update.
    edit->strikeRanges = [this] { return struck; };
    layout->addWidget(edit, 1);

    connect(restoreButton, &QPushButton::clicked, this, &TranscriptCutView::requestRestoreSelection);
    connect(deleteButton, &QPushButton::clicked, this, &TranscriptCutView::requestDeleteSelection);
    connect(edit, &QTextEdit::selectionChanged, this, &TranscriptCutView::updateButtons);
    // Key presses arrive at the editor itself but mouse events at its viewport, so eventFilter
    // needs to watch both objects.
    edit->installEventFilter(this);
    edit->viewport()->installEventFilter(this);
    // Colours are stored in the document's character formats, which a style sheet change does not
    // reach, so the text is written anew with the new palette.
    UiStyle::onThemeChanged(this, [this] { setContent(lines, cuts); });
    updateButtons();
}

TranscriptCutView::~TranscriptCutView() = default;

// Rebuilds the document and the tokens from scratch. The theme handler passes the members
// themselves as arguments, so both are copied to locals before the members are overwritten.
void TranscriptCutView::setContent(const QList<database::Subtitle>& newLines, const QList<TranscriptCutSpan>& spans)
{
    QList<database::Subtitle> sorted = newLines;
    // Lines with equal start times keep the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const database::Subtitle& a, const database::Subtitle& b) { return a.startMs < b.startMs; });
    const QList<TranscriptCutSpan> newCuts = spans;
    lines = sorted;

    // Has to be read before the document is cleared, which resets the scroll bar.
    const int scroll = textEdit->verticalScrollBar()->value();
    tokens.clear();
    cuts = newCuts;
    QTextDocument* doc = textEdit->document();
    doc->clear();

    const Palette& p = UiStyle::palette();
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(170, QTextBlockFormat::ProportionalHeight);
    paragraph.setBottomMargin(4);
    QTextCharFormat stampFormat;
    stampFormat.setForeground(UiStyle::color(p.faint));
    // Words are written in the plain look at once; applyFormats then touches only the others.
    QTextCharFormat tokenFormat;
    tokenFormat.setForeground(UiStyle::color(p.ink));
    tokenFormat.setFontStrikeOut(false);
    tokenFormat.setBackground(Qt::transparent);

    QTextCursor cursor(doc);
    // Groups the insertions into one edit, so the layout is updated once at the end and not after
    // each line.
    cursor.beginEditBlock();
    bool first = true;
    QString lineText;
    for (const database::Subtitle& line : lines) {
        const QString text = line.polishedText.isEmpty() ? line.rawText : line.polishedText;
        const QList<services::asr::AsrWord> words = services::asr::decodeAsrWords(line.wordsJson);
        if (words.isEmpty() && text.trimmed().isEmpty())
            continue;
        // A cleared document still contains one empty block. The first line reuses it; inserting a
        // block here would leave a blank paragraph on top.
        if (first)
            cursor.setBlockFormat(paragraph);
        else
            cursor.insertBlock(paragraph);
        first = false;
        cursor.insertText(stampOf(line.startMs) + QStringLiteral("  "), stampFormat);
        // Taken after the time stamp, so the stamp belongs to no token and cannot be cut or
        // clicked.
        const int base = cursor.position();
        lineText.clear();
        // Records where the text will stand once the whole line is inserted. In the first
        // paragraph "00:05  " makes base 7; "hello" then gets position 7, length 5, and after a
        // joining space "world" gets position 13.
        const auto append = [&](const QString& tokenText, qint64 startMs, qint64 endMs) {
            tokens.append(TranscriptToken { base + int(lineText.size()), int(tokenText.size()), startMs, endMs });
            lineText += tokenText;
        };
        if (words.isEmpty()) {
            // Without word times the whole line becomes one token, so it is struck or kept as a
            // unit.
            append(flatText(text.trimmed()), line.startMs, line.endMs);
        } else {
            QString previous;
            for (const services::asr::AsrWord& word : words) {
                const QString tokenText = flatText(word.text + word.punctuation);
                if (tokenText.isEmpty())
                    continue;
                // Added to the text directly and not through append, so the space lies between two
                // tokens and belongs to neither.
                if (!previous.isEmpty() && isAsciiAlnum(previous.back()) && isAsciiAlnum(tokenText.front()))
                    lineText += QLatin1Char(' ');
                append(tokenText, word.startMs, word.endMs);
                previous = tokenText;
            }
        }
        cursor.insertText(lineText, tokenFormat);
    }
    cursor.endEditBlock();
    // Look 0 is the plain format just written, which gives applyFormats a true starting point to
    // compare with.
    tokenLook.fill(0, tokens.size());
    applyFormats();
    // The view's own cursor went along with the insertions; back to the start, so that nothing
    // scrolls to the end of the text to show it.
    textEdit->moveCursor(QTextCursor::Start);
    textEdit->verticalScrollBar()->setValue(scroll);
    updateButtons();
}

// Leaves the text, the tokens and the selection alone. The indices sent by restoreRequested and
// activated refer to the list set here or in setContent.
void TranscriptCutView::setCuts(const QList<TranscriptCutSpan>& spans)
{
    cuts = spans;
    applyFormats();
    updateButtons();
}

// Assigns each token its cut and recolours just those whose look changed, since format edits are
// the costly part. It relies on tokenLook having one entry per token, which setContent ensures.
void TranscriptCutView::applyFormats()
{
    const SpanIndex index(cuts);
    tokenCut.resize(tokens.size());
    struck.clear();
    QVector<int> changed;
    for (int i = 0; i < tokens.size(); ++i) {
        const int cut = index.indexAt(midpoint(tokens[i]));
        tokenCut[i] = cut;
        // 0 is plain, 1 an accepted cut, 2 a suggestion that is kept.
        const char look = cut < 0 ? 0 : (cuts[cut].accepted ? 1 : 2);
        // Tokens are visited in document order, which gives struck the ordering that painting
        // needs.
        if (look == 1)
            struck.append({ tokens[i].position, tokens[i].length });
        if (look != tokenLook[i])
            changed.append(i);
    }
    if (tokens.isEmpty())
        return;
    if (!changed.isEmpty()) {
        const Palette& p = UiStyle::palette();
        QTextCharFormat normal;
        normal.setForeground(UiStyle::color(p.ink));
        normal.setFontStrikeOut(false);
        normal.setBackground(Qt::transparent);
        QTextCharFormat cut = normal;
        cut.setForeground(UiStyle::color(p.muted));
        cut.setFontStrikeOut(true);
        cut.setBackground(UiStyle::color(p.dangerSoft));
        QTextCharFormat suggestion = normal;
        suggestion.setBackground(UiStyle::color(p.warningSoft));
        QTextCursor cursor(textEdit->document());
        cursor.beginEditBlock();
        for (const int i : changed) {
            const char look = tokenCut[i] < 0 ? 0 : (cuts[tokenCut[i]].accepted ? 1 : 2);
            cursor.setPosition(tokens[i].position);
            cursor.setPosition(tokens[i].position + tokens[i].length, QTextCursor::KeepAnchor);
            // Merging leaves properties that the new format does not mention, so all three formats
            // set foreground, strike-out and background explicitly. Otherwise a restored word
            // would keep its cut background.
            cursor.mergeCharFormat(look == 1 ? cut : (look == 2 ? suggestion : normal));
            tokenLook[i] = look;
        }
        cursor.endEditBlock();
    }
    // The red lines are painted over the text and are not part of the document, so their repaint
    // is requested here.
    textEdit->viewport()->update();
}

// Gives -1 for stamps and joining spaces. With tokens at 7 and 13, both of length 5, position 12
// finds the first token, sees that it ended at 12 and returns -1, while 13 returns 1.
int TranscriptCutView::tokenAt(const QList<TranscriptToken>& tokens, int position)
{
    // Tokens are in document order and never overlap: the last one starting at or before the
    // position is the only candidate.
    const auto it = std::upper_bound(tokens.begin(), tokens.end(), position,
        [](int pos, const TranscriptToken& token) { return pos < token.position; });
    if (it == tokens.begin())
        return -1;
    const int i = int(it - tokens.begin()) - 1;
    return position < tokens[i].position + tokens[i].length ? i : -1;
}

// Returns the first and last token touched by [from, to), even if only partly, or { -1, -1 } for
// none. With those same tokens, 11 to 14 gives { 0, 1 }, and a range inside a stamp gives none.
std::pair<int, int> TranscriptCutView::tokensInRange(const QList<TranscriptToken>& tokens, int from, int to)
{
    if (from >= to || tokens.isEmpty())
        return { -1, -1 };
    auto it = std::lower_bound(tokens.begin(), tokens.end(), from,
        [](const TranscriptToken& token, int pos) { return token.position + token.length <= pos; });
    int first = -1;
    int last = -1;
    for (; it != tokens.end() && it->position < to; ++it) {
        const int i = int(it - tokens.begin());
        if (first < 0)
            first = i;
        last = i;
    }
    return { first, last };
}

// Follows the same rule as SpanIndex by a plain scan: midpoint, inclusive start, exclusive end,
// first match in list order. The two must stay in step, or a single lookup would disagree with the
// colours shown.
int TranscriptCutView::cutIndexOf(const TranscriptToken& token, const QList<TranscriptCutSpan>& spans)
{
    const qint64 mid = midpoint(token);
    for (int i = 0; i < spans.size(); ++i) {
        if (spans[i].startMs <= mid && mid < spans[i].endMs)
            return i;
    }
    return -1;
}

std::pair<int, int> TranscriptCutView::selectedTokens() const
{
    const QTextCursor cursor = textEdit->textCursor();
    return tokensInRange(tokens, cursor.selectionStart(), cursor.selectionEnd());
}

// Sends one range from the earliest start to the latest end, pauses included: words at 1000 to
// 1200 and 1500 to 1800 give 1000 to 1800. All tokens are compared because lines may overlap in
// time, so the last word need not end last.
void TranscriptCutView::requestDeleteSelection()
{
    const auto [first, last] = selectedTokens();
    if (first < 0)
        return;
    qint64 startMs = tokens[first].startMs;
    qint64 endMs = tokens[first].endMs;
    for (int i = first; i <= last; ++i) {
        startMs = std::min(startMs, tokens[i].startMs);
        endMs = std::max(endMs, tokens[i].endMs);
    }
    emit deleteRequested(startMs, endMs);
}

// Collects each accepted cut under the selection once, though it may cover many words. Suggestions
// are skipped because they are kept already, and nothing is emitted when no accepted cut is found.
void TranscriptCutView::requestRestoreSelection()
{
    const auto [first, last] = selectedTokens();
    if (first < 0)
        return;
    QList<int> indices;
    for (int i = first; i <= last; ++i) {
        const int cut = tokenCut.value(i, -1);
        if (cut >= 0 && cuts[cut].accepted && !indices.contains(cut))
            indices.append(cut);
    }
    if (!indices.isEmpty())
        emit restoreRequested(indices);
}

// Deleting needs at least one selected token, restoring at least one inside an accepted cut. Runs
// on selection changes and after new cuts, since either can change the answer.
void TranscriptCutView::updateButtons()
{
    const auto [first, last] = selectedTokens();
    bool restorable = false;
    for (int i = first; first >= 0 && i <= last && !restorable; ++i) {
        const int cut = tokenCut.value(i, -1);
        restorable = cut >= 0 && cuts[cut].accepted;
    }
    deleteButton->setEnabled(first >= 0);
    restoreButton->setEnabled(restorable);
}

bool TranscriptCutView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == textEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && key->modifiers() == Qt::NoModifier) {
            requestDeleteSelection();
            // The key is consumed even when no token is selected and nothing is emitted.
            return true;
        }
    } else if (watched == textEdit->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A selection at release means the user dragged to mark text, which must not count as a
        // click on a word.
        if (mouse->button() == Qt::LeftButton && !textEdit->textCursor().hasSelection()) {
            const int position = textEdit->cursorForPosition(mouse->position().toPoint()).position();
            int token = tokenAt(tokens, position);
            // cursorForPosition returns the nearest gap between characters, so a click on the
            // right half of a word's last letter lands just behind the word. For a token at 7 of
            // length 5 that is 12, which misses; 11 then finds it.
            if (token < 0)
                token = tokenAt(tokens, position - 1);
            if (token >= 0)
                emit activated(tokens[token].startMs, tokenCut.value(token, -1));
        }
    }
    // The release is passed on after the signal, so the editor still finishes its own mouse
    // handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace orvanta
