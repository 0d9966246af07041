// The managed guidance block in Markdown instruction texts: merge and removal give back the
// user's text exactly, fenced code hides markers, broken and newer blocks are left alone.

#include "clientsetup/GuidanceBlock.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace orvanta::mcp::guidance;

namespace
{

// The body has CRLF endings and no final line ending, while most expected blocks use LF, so merge
// has to rewrite the body's line endings to those of the text it goes into.
const QString kBody = "## Rules\r\n- one\r\n- two";

// Builds the expected block with LF and then swaps every line ending for eol. sep is the literal
// attribute with its leading space, such as " sep=1", or empty when the block carries none.
QString block(const QString& eol, const QString& sep)
{
    QString b = "<!-- ORVANTA:BEGIN v1" + sep + " -->\n## Rules\n- one\n- two\n<!-- ORVANTA:END -->";
    return b.replace("\n", eol);
}

} // namespace

// QtTest runs each private slot as a case, and a slot named with _data fills the table whose rows
// its namesake runs through.
class TestGuidanceBlock : public QObject
{
    Q_OBJECT
private slots:
    void mergeAndRemove_data();
    void mergeAndRemove();
    void states_data();
    void states();
    void replacesInPlace();
    void removesBetweenParagraphs();
    void bodyFromResource();
};

void TestGuidanceBlock::mergeAndRemove_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("merged");
    QTest::newRow("empty") << "" << block("\n", "") + "\n";
    // sep is the number of line endings merge had to add before the block to leave one blank line:
    // 2 here, 1 after "# Me\n", 0 after "# Me\n\n". The three merged texts differ in nothing else,
    // so sep alone tells removal which original to give back.
    QTest::newRow("no final line ending") << "# Me" << "# Me\n\n" + block("\n", " sep=2") + "\n";
    QTest::newRow("one line ending") << "# Me\n" << "# Me\n\n" + block("\n", " sep=1") + "\n";
    QTest::newRow("two line endings") << "# Me\n\n" << "# Me\n\n" + block("\n", " sep=0") + "\n";
    // sep counts line endings, not characters: one added "\r\n" is still sep=1.
    QTest::newRow("crlf") << "# Me\r\nx\r\n" << "# Me\r\nx\r\n\r\n" + block("\r\n", " sep=1") + "\r\n";
    QTest::newRow("marker in fenced code")
        << "```\n<!-- ORVANTA:BEGIN v1 -->\n```\n" << "```\n<!-- ORVANTA:BEGIN v1 -->\n```\n\n" + block("\n", " sep=1") + "\n";
}

void TestGuidanceBlock::mergeAndRemove()
{
    QFETCH(QString, text);
    QFETCH(QString, merged);
    QCOMPARE(merge(text, kBody), merged);
    QCOMPARE(detectState(merged, true), State::UpToDate);
    // A second merge must change nothing, or repeated installs would pile up blocks or blank
    // lines.
    QCOMPARE(merge(merged, kBody), merged);
    QCOMPARE(removeFromText(merged), text);
}

void TestGuidanceBlock::states_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("version");
    const QString end = "\n<!-- ORVANTA:END -->\n";
    // exists decides before the text does: a file that is not there is Missing even though the
    // text passed in holds a marker.
    QTest::newRow("absent") << "<!-- ORVANTA:BEGIN v1 -->" << false << int(State::Missing) << -1;
    QTest::newRow("empty file") << "" << true << int(State::NoBlock) << -1;
    QTest::newRow("v0") << "<!-- ORVANTA:BEGIN v0 -->\nx" + end << true << int(State::Outdated) << 0;
    // A begin marker without a version reads as version 0, so it counts as outdated. -1 is kept
    // for texts with no usable block.
    QTest::newRow("no version") << "<!-- ORVANTA:BEGIN -->\nx" + end << true << int(State::Outdated) << 0;
    QTest::newRow("v2 from a newer program") << "<!-- ORVANTA:BEGIN v2 -->\nx" + end << true << int(State::UpToDate) << 2;
    QTest::newRow("begin without end") << "a\n<!-- ORVANTA:BEGIN v1 -->\nmine\n" << true << int(State::Broken) << -1;
    // end starts and finishes with a line ending, so each of the four markers stands on its own
    // line.
    QTest::newRow("two blocks") << "<!-- ORVANTA:BEGIN v1 -->" + end + "<!-- ORVANTA:BEGIN v1 -->" + end << true
                                << int(State::Broken) << -1;
    QTest::newRow("end only inside a fence")
        << "<!-- ORVANTA:BEGIN v1 -->\n~~~~\n<!-- ORVANTA:END -->\n~~~~\n" << true << int(State::Broken) << -1;
    // A fence that is not closed hides nothing; otherwise a forgotten closing fence would make
    // merge append a second block.
    QTest::newRow("marker after an unclosed fence counts")
        << "```\ncode\n<!-- ORVANTA:BEGIN v1 -->\nx" + end << true << int(State::UpToDate) << 1;
    QTest::newRow("stray end marker only") << "<!-- ORVANTA:END -->\n" << true << int(State::NoBlock) << -1;
}

void TestGuidanceBlock::states()
{
    QFETCH(QString, text);
    QFETCH(bool, exists);
    QFETCH(int, state);
    QFETCH(int, version);
    QCOMPARE(int(detectState(text, exists)), state);
    QCOMPARE(blockVersion(text), version);
    // With unpaired markers the end of the block is unknown, so both edits must return the text as
    // it came.
    if (state == int(State::Broken)) {
        QCOMPARE(merge(text, kBody), text);
        QCOMPARE(removeFromText(text), text);
    }
    if (version > kGuidanceVersion)
        QCOMPARE(merge(text, kBody), text);
}

void TestGuidanceBlock::replacesInPlace()
{
    const QString before = "intro\r\n\r\n";
    const QString after = "\r\n\r\ntail\r\n";
    // The old block is a version behind, and its sep=0 must survive the replacement, since a later
    // removal depends on it.
    const QString old = "<!-- ORVANTA:BEGIN v0 sep=0 -->\r\nold rules\r\n<!-- ORVANTA:END -->";
    const QString merged = merge(before + old + after, kBody);
    QCOMPARE(merged, before + block("\r\n", " sep=0") + after);
}

void TestGuidanceBlock::removesBetweenParagraphs()
{
    // These blocks carry no sep, so removal goes by the surroundings: a blank line on both sides
    // leaves one between the paragraphs, and a block at the end, even with spaces after it, leaves
    // one line ending after "a".
    QCOMPARE(removeFromText("a\n\n" + block("\n", "") + "\n\nb\n"), QString("a\n\nb\n"));
    QCOMPARE(removeFromText("a\n" + block("\n", "") + "\nb\n"), QString("a\nb\n"));
    QCOMPARE(removeFromText("a\n\n\n" + block("\n", "") + "  \n"), QString("a\n"));
    QCOMPARE(removeFromText(block("\n", "") + "\n"), QString());
}

void TestGuidanceBlock::bodyFromResource()
{
    const QString text = body();
    QCOMPARE(text.split('\n').size(), 8);
    QVERIFY(text.startsWith("## Orvanta 录屏与成片（由 Orvanta 写入，勿手改本区块内部）"));
    QVERIFY(!text.contains("<!--"));
    const QByteArray snippet = merge(QString(), text).toUtf8();
    // Size and digest pin the exact bytes of the merged block, markers included. An edit to the
    // body needs both renewed, and the 965 bytes expected in tst_setup_engine.cpp too, which are
    // these 937 plus 28.
    QCOMPARE(snippet.size(), 937);
    QCOMPARE(QCryptographicHash::hash(snippet, QCryptographicHash::Sha256).toHex(),
        QByteArray("4e971f147903f4b37ea13e78163103b6122f238e2e98c9ce4852f6bdc7c88826"));
}

QTEST_GUILESS_MAIN(TestGuidanceBlock)
#include "tst_guidance_block.moc"
