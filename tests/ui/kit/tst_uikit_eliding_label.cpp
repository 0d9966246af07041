// The eliding label offscreen: the text cut where its mode says and whole again with room, the
// whole text always in text() and the accessible name, and the tooltip it keeps while cut or
// leaves to its caller.
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/ToolTips.h"

#include <QAccessible>
#include <QtTest>

using namespace orvanta;

namespace
{

// cutWhereTheModeSays() looks for the "/home" at the start and the "talk.mp4" at the end, and
// needs the path to be wider than 160 pixels. A change here has to keep all three.
const QString kPath = QStringLiteral("/home/someone/Videos/Orvanta/a very long folder name/and another one/talk.mp4");
const QString kEllipsis = QStringLiteral("…");

} // namespace

// Each test drives a real label through resizes and compares what is drawn, shownText(), with what
// is stored, text(). Widths are set after show(), and room for the whole text is taken from the
// label's own sizeHint(), so the tests don't depend on the font at hand.
class TestElidingLabel : public QObject
{
    Q_OBJECT
private slots:
    void cutWhereTheModeSays_data();
    void cutWhereTheModeSays();
    void toolTipWhileCut();
    void toolTipLeftToTheCaller();
    void roomForItsOwnText_data();
    void roomForItsOwnText();
};

void TestElidingLabel::cutWhereTheModeSays_data()
{
    QTest::addColumn<Qt::TextElideMode>("mode");
    QTest::addColumn<bool>("keepsStart");
    QTest::addColumn<bool>("keepsEnd");
    QTest::newRow("right") << Qt::ElideRight << true << false;
    QTest::newRow("middle") << Qt::ElideMiddle << true << true;
    QTest::newRow("left") << Qt::ElideLeft << false << true;
}

void TestElidingLabel::cutWhereTheModeSays()
{
    QFETCH(Qt::TextElideMode, mode);
    QFETCH(bool, keepsStart);
    QFETCH(bool, keepsEnd);
    ElidingLabel label;
    label.setElideMode(mode);
    label.setFullText(kPath);
    label.show();
    label.resize(160, 20);
    QVERIFY(label.isElided());
    const QString shown = label.shownText();
    QVERIFY(shown.contains(kEllipsis));
    // The ellipsis counts towards the width too: the cut text together with it must fit in the 160
    // pixels set above.
    QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= 160);
    QCOMPARE(shown.startsWith(QStringLiteral("/home")), keepsStart);
    QCOMPARE(shown.endsWith(QStringLiteral("talk.mp4")), keepsEnd);
    QCOMPARE(label.text(), kPath);
    QCOMPARE(QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Name), kPath);

    // The hint is asked for while the text is cut, so it must be worked out from the full text; a
    // hint taken from the shown text would keep the label cut.
    label.resize(label.sizeHint().width(), 20);
    QVERIFY(!label.isElided());
    QCOMPARE(label.shownText(), kPath);
    // A small minimum lets a layout squeeze the label however long its text is.
    QVERIFY(label.minimumSizeHint().width() < 20);
}

void TestElidingLabel::toolTipWhileCut()
{
    ElidingLabel label;
    // The markup shows whether the tooltip is escaped, since Qt would draw a bare <b> as bold; the
    // 80 letters make the text too wide for 120 pixels.
    label.setFullText(QStringLiteral("<b>R&D</b> ") + QString(80, QLatin1Char('x')));
    label.show();
    label.resize(120, 20);
    QCOMPARE(label.accessibleDescription(), label.text());
    QVERIFY(label.toolTip().contains(QStringLiteral("&lt;b&gt;R&amp;D&lt;/b&gt;")));
    label.resize(label.sizeHint().width(), 20);
    QVERIFY(label.toolTip().isEmpty());
    label.setFullText(QStringLiteral("short"));
    label.resize(label.sizeHint().width(), 20);
    QVERIFY(label.toolTip().isEmpty());
}

void TestElidingLabel::toolTipLeftToTheCaller()
{
    ElidingLabel label;
    label.setToolTipWhenElided(false);
    label.setFullText(kPath);
    setPlainToolTip(&label, QStringLiteral("位置：") + kPath);
    // Read back from the label, so that the comparisons hold whatever form setPlainToolTip()
    // stores.
    const QString own = label.toolTip();
    label.show();
    // Cut, whole, then cut again: both changes of state are passed, and neither may set or clear
    // the caller's tooltip.
    for (int width : { 100, 2000, 100 }) {
        label.resize(width, 20);
        QCOMPARE(label.toolTip(), own);
    }
    QFont bold = label.font();
    bold.setBold(true);
    // A new font changes the text's width without a resize, another moment at which the label
    // could touch the tooltip.
    label.setFont(bold);
    QCOMPARE(label.toolTip(), own);
}

// At its size hint the label shows its whole text in every face and size, also where the
// text's advance has a fraction of a pixel that a whole-pixel advance leaves out.
void TestElidingLabel::roomForItsOwnText_data()
{
    QTest::addColumn<QString>("text");
    for (const char* text : { "还没有 AI 客户端连接", "Claude Code", "已连接 · Codex 也在线", "Ai Wi lil 1.5×" })
        QTest::newRow(text) << QString::fromUtf8(text);
}

void TestElidingLabel::roomForItsOwnText()
{
    QFETCH(QString, text);
    ElidingLabel label;
    label.setFullText(text);
    label.show();
    for (int px = 11; px <= 16; ++px) {
        for (const int weight : { QFont::Normal, QFont::Bold }) {
            QFont font = label.font();
            font.setPixelSize(px);
            font.setWeight(QFont::Weight(weight));
            label.setFont(font);
            // The hint is asked for again after each setFont(); one kept from the previous size or
            // weight could be too narrow for the new face.
            label.resize(label.sizeHint());
            const QString at = QStringLiteral("%1 px, weight %2").arg(px).arg(weight);
            QVERIFY2(!label.isElided(), qPrintable(at));
            // What Qt draws in that room.
            QVERIFY2(label.fontMetrics().elidedText(text, Qt::ElideRight, label.contentsRect().width()) == text,
                qPrintable(at));
        }
    }
}

QTEST_MAIN(TestElidingLabel)
#include "tst_uikit_eliding_label.moc"
