// The transcript cut view on a real X server: the document it builds from subtitle lines and word
// timings, the words it strikes (by the midpoint rule, the first span winning), the red strike
// lines it paints, and the requests it sends for selections, keys and clicks.
#include "CutReviewFixtures.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/TranscriptCutView.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// Builds a subtitle in memory only, with no database row behind it. Without words the JSON stays
// empty, and the view has to take the whole line as one token.
database::Subtitle line(qint64 startMs, qint64 endMs, const QString& text, const QList<Word>& words = {})
{
    database::Subtitle s;
    s.startMs = startMs;
    s.endMs = endMs;
    s.rawText = text;
    s.wordsJson = words.isEmpty() ? QString() : wordsJson(words);
    return s;
}

// Each line brings a case of its own: the 40 s line stands first although it is not the earliest,
// "hello" starts 200 ms after its line, one line is blank, one mixes a digit with a Chinese
// character, and the last has no word timings, spaces around its text and a start beyond the hour.
QList<database::Subtitle> sample()
{
    return { line(40000, 42000, QStringLiteral("你好"),
                 { { 40000, 41000, QStringLiteral("你"), {} },
                     { 41000, 42000, QStringLiteral("好"), QStringLiteral("，") } }),
        line(5000, 6000, QStringLiteral("hello world,"),
            { { 5200, 5600, QStringLiteral("hello"), {} },
                { 5600, 6000, QStringLiteral("world"), QStringLiteral(",") } }),
        line(7000, 7500, QStringLiteral("   ")),
        line(20000, 21000, QStringLiteral("3月"),
            { { 20000, 20500, QStringLiteral("3"), {} }, { 20500, 21000, QStringLiteral("月"), {} } }),
        line(3725400, 3726000, QStringLiteral(" 收尾 ")) };
}

} // namespace

// Every test gets a new view with the same sample and spans. The numbers passed to select() are
// character offsets in the document built from that sample, so a change to sample() or to the time
// stamps shifts them.
class TestTranscriptCutView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void documentText();
    void lookups();
    void deleteSelection();
    void restoreSelection();
    void clicks();
    void formatsAndStrikeLines();
    void firstSpanWins();

private:
    void select(int from, int to);
    QTextCharFormat formatAt(int position) const;

    QTemporaryDir m_dir;
    std::unique_ptr<TranscriptCutView> m_view;
    // Belongs to m_view and is looked up again in init, since the old editor goes with the old
    // view.
    QTextEdit* m_edit = nullptr;
};

void TestTranscriptCutView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // The theme and a fixed mode are set before any view exists, because the tests compare colours
    // with the current palette.
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    UiStyle::setMode(ThemeMode::Light);
}

void TestTranscriptCutView::init()
{
    m_view = std::make_unique<TranscriptCutView>();
    m_view->resize(700, 400);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_edit = m_view->findChild<QTextEdit*>(QStringLiteral("cutEditorTranscriptText"));
    QVERIFY(m_edit);
    // Spans 0 (accepted) over "world," and 1 (accepted) over 你, 2 (suggestion) over 好.
    m_view->setContent(sample(), { { 5600, 6000, true }, { 40000, 41000, true }, { 41000, 42000, false } });
}

// Selects the characters from `from` up to but not including `to`. The cursor is handed to the
// editor itself, so the view hears of the change as it would for a selection made with the mouse.
void TestTranscriptCutView::select(int from, int to)
{
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    m_edit->setTextCursor(cursor);
}

// QTextCursor::charFormat() describes the character before the cursor, so the cursor goes one
// place further to read the character at `position`.
QTextCharFormat TestTranscriptCutView::formatAt(int position) const
{
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

void TestTranscriptCutView::documentText()
{
    // Lines come out ordered by start time, the blank one is dropped and the last is trimmed.
    // Minutes do not roll over into hours: 3,725,400 ms is 3,725 s, or 62 minutes and 5 seconds.
    QCOMPARE(m_edit->toPlainText().split(QLatin1Char('\n')),
        QStringList({ QStringLiteral("00:05  hello world,"), QStringLiteral("00:20  3月"),
            QStringLiteral("00:40  你好，"), QStringLiteral("62:05  收尾") }));
    const QList<TranscriptToken>& tokens = m_view->documentTokens();
    QCOMPARE(tokens.size(), 7);
    // The stamp "00:05" and two spaces take offsets 0 to 6, so "hello" starts at 7 and ends before
    // 12.
    QCOMPARE(tokens[0].position, 7);
    QCOMPARE(tokens[0].length, 5);
    QCOMPARE(tokens[1].position, 13); // one space between two Latin words, owned by no token
    // Six and not five characters: the comma belongs to the word before it, so both are selected,
    // struck and clicked as one.
    QCOMPARE(tokens[1].length, 6);
    // A line without word timings is a single token that carries the line's own times.
    QCOMPARE(tokens[6].startMs, 3725400);
    auto* deleteButton = m_view->findChild<QPushButton*>(QStringLiteral("cutEditorTranscriptDeleteButton"));
    auto* restoreButton = m_view->findChild<QPushButton*>(QStringLiteral("cutEditorTranscriptRestoreButton"));
    QVERIFY(!deleteButton->isEnabled() && !restoreButton->isEnabled());
    // Only the time stamp: nothing to act on.
    select(0, 5);
    QVERIFY(!deleteButton->isEnabled() && !restoreButton->isEnabled());
    // The Delete key follows the same rule as the button: a selection that touches no token sends
    // nothing.
    QSignalSpy deletes(m_view.get(), &TranscriptCutView::deleteRequested);
    QTest::keyClick(m_edit, Qt::Key_Delete);
    QCOMPARE(deletes.size(), 0);
}

void TestTranscriptCutView::lookups()
{
    // Position, length, start and end time. The tokens cover offsets 2–4, 6–7 and 10, with gaps at
    // 5 and at 8–9. A token's end is outside it, so offset 5 (2 + 3) finds nothing.
    const QList<TranscriptToken> tokens { { 2, 3, 0, 100 }, { 6, 2, 100, 200 }, { 10, 1, 200, 300 } };
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 1), -1);
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 2), 0);
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 4), 0);
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 5), -1);
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 10), 2);
    QCOMPARE(TranscriptCutView::tokenAt(tokens, 11), -1);
    QCOMPARE(TranscriptCutView::tokenAt({}, 0), -1);
    // The range runs from 4 up to but not including 7. It touches the last character of token 0
    // and the first of token 1, and the result names the first and last token touched.
    QCOMPARE(TranscriptCutView::tokensInRange(tokens, 4, 7), std::make_pair(0, 1));
    QCOMPARE(TranscriptCutView::tokensInRange(tokens, 5, 6), std::make_pair(-1, -1));
    // An empty range finds nothing, although offset 7 lies inside token 1.
    QCOMPARE(TranscriptCutView::tokensInRange(tokens, 7, 7), std::make_pair(-1, -1));
    QCOMPARE(TranscriptCutView::tokensInRange(tokens, 0, 100), std::make_pair(0, 2));
    // The midpoint on a span's end is outside it, on its start inside.
    QCOMPARE(TranscriptCutView::cutIndexOf({ 0, 1, 0, 200 }, { { 50, 100, true }, { 100, 300, true } }), 1);
    QCOMPARE(TranscriptCutView::cutIndexOf({ 0, 1, 0, 200 }, { { 100, 300, true } }), 0);
    // The midpoint of 0–199 falls just short of 100, where the span starts, so the word is not
    // cut.
    QCOMPARE(TranscriptCutView::cutIndexOf({ 0, 1, 0, 199 }, { { 100, 300, true } }), -1);
}

void TestTranscriptCutView::deleteSelection()
{
    QSignalSpy deletes(m_view.get(), &TranscriptCutView::deleteRequested);
    // "wor" of "world,": the whole word.
    select(13, 16);
    QTest::keyClick(m_edit, Qt::Key_Delete);
    QCOMPARE(deletes.size(), 1);
    // The times are those of the word itself, 5600 to 6000, although only three of its six
    // characters were selected.
    QCOMPARE(deletes.at(0).at(0).toLongLong(), 5600);
    QCOMPARE(deletes.at(0).at(1).toLongLong(), 6000);
    // Across paragraphs: the earliest start and the latest end of everything touched.
    select(8, 28);
    QTest::mouseClick(
        m_view->findChild<QPushButton*>(QStringLiteral("cutEditorTranscriptDeleteButton")), Qt::LeftButton);
    QCOMPARE(deletes.size(), 2);
    // The first paragraph fills offsets 0–18 and the second starts at 20, so its 3 stands at 27
    // and its 月 at 28. The selection 8–27 therefore runs from inside "hello" to the 3: the request
    // starts at 5200 and ends at 20500, not at 21000.
    QCOMPARE(deletes.at(1).at(0).toLongLong(), 5200);
    QCOMPARE(deletes.at(1).at(1).toLongLong(), 20500);
    // With a modifier the key is not ours.
    QTest::keyClick(m_edit, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(deletes.size(), 2);
}

void TestTranscriptCutView::restoreSelection()
{
    QSignalSpy restores(m_view.get(), &TranscriptCutView::restoreRequested);
    auto* restoreButton = m_view->findChild<QPushButton*>(QStringLiteral("cutEditorTranscriptRestoreButton"));
    // hello (plain), world, (span 0), ... 你 (span 1), 好， (suggestion 2).
    const int end = m_view->documentTokens()[5].position + m_view->documentTokens()[5].length;
    // Takes in every word from "hello" to "好，", and with them all three spans.
    select(7, end);
    QVERIFY(restoreButton->isEnabled());
    QTest::mouseClick(restoreButton, Qt::LeftButton);
    QCOMPARE(restores.size(), 1);
    // Only accepted spans can be restored, so suggestion 2 is left out. The numbers are indexes
    // into the list of spans given to setContent.
    QCOMPARE(restores.at(0).at(0).value<QList<int>>(), QList<int>({ 0, 1 }));
    // Only the suggestion: nothing to restore.
    select(m_view->documentTokens()[5].position, end);
    // The button depends on the spans under the selection and not merely on whether words are
    // selected.
    QVERIFY(!restoreButton->isEnabled());
}

void TestTranscriptCutView::clicks()
{
    QSignalSpy activations(m_view.get(), &TranscriptCutView::activated);
    const QList<TranscriptToken>& tokens = m_view->documentTokens();
    QTextCursor cursor(m_edit->document());
    // Just behind the last character of "hello".
    cursor.setPosition(tokens[0].position + tokens[0].length);
    // cursorRect() gives viewport coordinates, which is why the clicks go to the viewport and not
    // to the editor widget.
    QPoint at = m_edit->cursorRect(cursor).center();
    QTest::mouseClick(m_edit->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(activations.size(), 1);
    // The click lands at offset 12, on the space that no token owns, and still counts for "hello".
    // The signal carries the word's start, 5200 and not the line's 5000, and -1 because no span
    // covers the word.
    QCOMPARE(activations.at(0).at(0).toLongLong(), 5200);
    QCOMPARE(activations.at(0).at(1).toInt(), -1);
    cursor.setPosition(tokens[4].position);
    // Three pixels to the right of the boundary, so the click falls on 你 itself and not between it
    // and the stamp.
    at = m_edit->cursorRect(cursor).center() + QPoint(3, 0);
    QTest::mouseClick(m_edit->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(activations.size(), 2);
    QCOMPARE(activations.at(1).at(0).toLongLong(), 40000);
    // 你 has its midpoint at 40500, inside span 1, so the index of that span comes along with the
    // time.
    QCOMPARE(activations.at(1).at(1).toInt(), 1);
    // In a time stamp: nothing.
    cursor.setPosition(1);
    QTest::mouseClick(m_edit->viewport(), Qt::LeftButton, {}, m_edit->cursorRect(cursor).center());
    QCOMPARE(activations.size(), 2);
}

void TestTranscriptCutView::formatsAndStrikeLines()
{
    const Palette& p = UiStyle::palette();
    const QList<TranscriptToken>& tokens = m_view->documentTokens();
    // An accepted span gives its words the strike-out format and the danger background; a
    // suggestion gives only the warning background and leaves the text unstruck.
    QVERIFY(formatAt(tokens[1].position).fontStrikeOut());
    QCOMPARE(formatAt(tokens[1].position).background().color(), UiStyle::color(p.dangerSoft));
    QVERIFY(!formatAt(tokens[0].position).fontStrikeOut());
    QCOMPARE(formatAt(tokens[5].position).background().color(), UiStyle::color(p.warningSoft));
    QVERIFY(!formatAt(tokens[5].position).fontStrikeOut());

    // The red line over "world,": some pixel of its box is the danger colour.
    const auto redIn = [&](const TranscriptToken& token) {
        QTextCursor cursor(m_edit->document());
        cursor.setPosition(token.position);
        // The caret rectangles before and after the token, united, make its box. This holds as
        // long as the token does not wrap onto a second line.
        const QRect first = m_edit->cursorRect(cursor);
        cursor.setPosition(token.position + token.length);
        const QRect box = first.united(m_edit->cursorRect(cursor));
        const QImage image = m_edit->viewport()->grab().toImage();
        // The grabbed image is in device pixels and the box in logical ones, so on a scaled screen
        // the coordinates have to be multiplied.
        const double scale = image.width() / double(m_edit->viewport()->width());
        const QColor danger = UiStyle::color(p.danger);
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left() + 1; x < box.right(); ++x) {
                const QColor c = image.pixelColor(int(x * scale), int(y * scale));
                // The three channel differences may add up to 59, which leaves room for a line
                // blended with its background at the edges.
                if (std::abs(c.red() - danger.red()) + std::abs(c.green() - danger.green())
                        + std::abs(c.blue() - danger.blue())
                    < 60)
                    return true;
            }
        }
        return false;
    };
    QVERIFY(redIn(tokens[1]));
    QVERIFY(!redIn(tokens[0]));

    // No spans: every word plain again, no strike lines; the document stays.
    const QString text = m_edit->toPlainText();
    // Replaces the spans alone, so the words lose their formats while the text and its offsets
    // stay as they were.
    m_view->setCuts({});
    QVERIFY(!formatAt(tokens[1].position).fontStrikeOut());
    QCOMPARE(formatAt(tokens[5].position).background().color().alpha(), 0);
    QVERIFY(!redIn(tokens[1]));
    QCOMPARE(m_edit->toPlainText(), text);

    // A theme change rebuilds the document in the new colours and keeps the scroll position.
    QList<database::Subtitle> many;
    // One line a second, each without word timings and so a single token. 200 of them are far more
    // than the 400-pixel view can show, which gives the scroll bar a range.
    for (int i = 0; i < 200; ++i)
        many.append(line(i * 1000LL, i * 1000LL + 900, QStringLiteral("line %1").arg(i)));
    m_view->setContent(many, { { 50000, 60000, true } });
    m_edit->verticalScrollBar()->setValue(m_edit->verticalScrollBar()->maximum() / 2);
    // Read back from the scroll bar, since this is the value the rebuilt document has to return
    // to.
    const int scroll = m_edit->verticalScrollBar()->value();
    QVERIFY(scroll > 0);
    // The checks follow without a wait, so the rebuild and the return to the old scroll position
    // have to be finished when setMode returns.
    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(m_edit->verticalScrollBar()->value(), scroll);
    QCOMPARE(formatAt(m_view->documentTokens()[55].position).foreground().color(),
        UiStyle::color(UiStyle::darkPalette().muted));
    // The mode is shared by the whole process and init does not set it, so it is put back for the
    // tests that follow.
    UiStyle::setMode(ThemeMode::Light);
}

void TestTranscriptCutView::firstSpanWins()
{
    // Overlapping spans: the first in the host's order owns the word, here a suggestion.
    m_view->setCuts({ { 5000, 5800, false }, { 0, 10000, true } });
    const QList<TranscriptToken>& tokens = m_view->documentTokens();
    // hello (mid 5400) lies in both and takes the first; world, (mid 5800) only in the second.
    QCOMPARE(formatAt(tokens[0].position).background().color(), UiStyle::color(UiStyle::palette().warningSoft));
    QVERIFY(!formatAt(tokens[0].position).fontStrikeOut());
    QVERIFY(formatAt(tokens[1].position).fontStrikeOut());
    QSignalSpy restores(m_view.get(), &TranscriptCutView::restoreRequested);
    // Covers "hello" and the first character of "world,", which is enough to take in both words.
    select(tokens[0].position, tokens[1].position + 1);
    QTest::mouseClick(
        m_view->findChild<QPushButton*>(QStringLiteral("cutEditorTranscriptRestoreButton")), Qt::LeftButton);
    QCOMPARE(restores.size(), 1);
    // Span 0 is a suggestion and cannot be restored. Span 1 is reported because it owns "world,",
    // whose midpoint 5800 is the end of span 0 and so lies outside it.
    QCOMPARE(restores.at(0).at(0).value<QList<int>>(), QList<int>({ 1 }));
}

ORVANTA_XVFB_TEST_MAIN(TestTranscriptCutView)

#include "tst_transcript_cut_view.moc"
