/*
 * Checks how text chosen by the other side of a connection is made fit for logs and labels. There
 * are two treatments: the bounded form for logs keeps control characters visible as escapes, while
 * the plain form for names and other shown text removes what is invisible or reorders text and
 * joins blanks. Both then cut to a length counted in UTF-16 units, with the ellipsis inside the
 * bound. The rows pin the order of these steps as well as their results, since cleaning has to
 * come before cutting.
 */
#include "core/PeerText.h"

#include <QtTest>

using namespace orvanta;

class TestPeerText : public QObject
{
    Q_OBJECT
private slots:
    void bounded_data();
    void bounded();
    void longTextStaysWithinBound();
    void shownNames_data();
    void shownNames();
    void plainText_data();
    void plainText();
};

void TestPeerText::bounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short text unchanged") << QStringLiteral("get_status") << 100 << QStringLiteral("get_status");
    QTest::newRow("exactly at the bound") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
    // Six characters don't fit into 5, so four are kept and the ellipsis takes the fifth place.
    QTest::newRow("cut ends in ellipsis") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcd…");
    // An escaped line feed can't start a new log line, so the forged [ERR] stays within the line
    // it came in.
    QTest::newRow("line feed escaped") << QStringLiteral("call\n[ERR] forged") << 100
                                       << QStringLiteral("call\\n[ERR] forged");
    // The backslash is doubled too, so a real line feed and a typed \n can be told apart in the
    // log.
    QTest::newRow("cr, tab, backslash") << QStringLiteral("a\rb\tc\\d") << 100 << QStringLiteral("a\\rb\\tc\\\\d");
    QTest::newRow("other controls as \\u")
        << QString::fromUtf16(u"a\u001bb\u0085c\u2028") << 100 << QStringLiteral("a\\u001bb\\u0085c\\u2028");
    // Escaped, the text takes 3 + 2 + 1 = 6 units, one too many. Four are left beside the
    // ellipsis, but after abc the two-unit escape would need a fifth, so it is dropped whole.
    QTest::newRow("escape never split") << QStringLiteral("abc\nd") << 5 << QStringLiteral("abc…");
    // The pair takes two units. With a bound of 4 only 3 are free beside the ellipsis, and ab plus
    // the pair would need 4.
    QTest::newRow("surrogate pair never split") << QString::fromUtf16(u"ab\U0001F600cd") << 4 << QStringLiteral("ab…");
    QTest::newRow("pair kept when it fits")
        << QString::fromUtf16(u"ab\U0001F600") << 4 << QString::fromUtf16(u"ab\U0001F600");
    // Half a pair alone isn't an error: it passes unchanged and must not upset the search for
    // whole pairs.
    QTest::newRow("lone surrogate passes") << QString(QChar(0xd800)) << 5 << QString(QChar(0xd800));
    // With no room even for the ellipsis, the result is empty.
    QTest::newRow("zero bound") << QStringLiteral("x") << 0 << QString();
}

void TestPeerText::bounded()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(boundedPeerText(text, max), expected);
}

void TestPeerText::longTextStaysWithinBound()
{
    // The worst case for growth: each of the four million line feeds becomes two characters, yet
    // the result must stay within the log's bound.
    const QString big = QString(4 * 1024 * 1024, QChar('\n'));
    const QString out = peerTextForLog(big);
    QVERIFY(out.size() <= kPeerTextLogMax);
    QVERIFY(!out.contains(QChar('\n')));
    QVERIFY(out.endsWith(QStringLiteral("…")));
}

// A client's name as labels show it: what could reorder or break the program's own words is
// gone, the rest cut and set apart.
void TestPeerText::shownNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("shown");

    // The Unicode isolate pair: text between them gets its own direction and can't reorder the
    // words around it.
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    QTest::newRow("plain name") << QStringLiteral("Claude Desktop") << QStringLiteral("Claude Desktop")
                                << fsi + QStringLiteral("Claude Desktop") + pdi;
    QTest::newRow("override and marks removed")
        << QString::fromUtf16(u"\u202eevil\u200f\u200e\u202c \u2066x\u2069\u061c") << QStringLiteral("evil x")
        << fsi + QStringLiteral("evil x") + pdi;
    // Each run of controls, separators and blanks becomes one space, and those at the ends vanish.
    QTest::newRow("controls and separators make one space")
        << QString::fromUtf16(u"  a\n\r\tb\u2028\u0085c  ") << QStringLiteral("a b c") << fsi + QStringLiteral("a b c") + pdi;
    QTest::newRow("right-to-left letters kept, isolated")
        << QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd") << QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd")
        << fsi + QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd") + pdi;
    // An empty name gets no isolates either, so callers can test the shown form with isEmpty().
    QTest::newRow("nothing left") << QString::fromUtf16(u" \u202e\n ") << QString() << QString();
    // Two bounds apply: the plain name ends at 256 units, 255 and the ellipsis, and the shown name
    // at 32, 31 and the ellipsis. The isolates come on top of the 32.
    QTest::newRow("long name cut")
        << QString(300, QLatin1Char('a')) << QString(255, QLatin1Char('a')) + QStringLiteral("…")
        << fsi + QString(31, QLatin1Char('a')) + QStringLiteral("…") + pdi;
    // The name takes 30 + 2 + 2 = 34 units, so only the shown form is cut. One unit is free after
    // the 30 letters, too little for a pair, so the result is 31 units long and not 32.
    QTest::newRow("cut never splits a pair")
        << QString(30, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600\U0001F600")
        << QString(30, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600\U0001F600")
        << fsi + QString(30, QLatin1Char('a')) + QStringLiteral("…") + pdi;
    // Characters drawn as nothing: a name of them alone has no requester to show.
    QTest::newRow("zero-width only") << QString::fromUtf16(u"\u200b\u200c\u200d\u2060\ufeff") << QString() << QString();
    // The last three lie above U+FFFF and are surrogate pairs in a QString, so a check of single
    // QChars would miss them.
    QTest::newRow("other invisibles only")
        << QString::fromUtf16(u"\u00ad\u034f\u180e\u2061\u2064\ufe0f\u3164\U000E0041\U000E007F\U000E0100")
        << QString() << QString();
    QTest::newRow("invisibles inside a name removed")
        << QString::fromUtf16(u"\u200bcl\u200dau\u00adde\U000E0063\ufeff") << QStringLiteral("claude")
        << fsi + QStringLiteral("claude") + pdi;
    QTest::newRow("override, zero-width and blanks mixed")
        << QString::fromUtf16(u"\u202e\u200b kill\u2060 switch \u200b\u2069") << QStringLiteral("kill switch")
        << fsi + QStringLiteral("kill switch") + pdi;
    // Cutting first would spend the whole bound on the 500 invisible characters and leave nothing
    // of the name.
    QTest::newRow("invisible padding takes no room")
        << QString(500, QChar(0x200b)) + QStringLiteral("probe") << QStringLiteral("probe")
        << fsi + QStringLiteral("probe") + pdi;
}

void TestPeerText::shownNames()
{
    QFETCH(QString, name);
    QFETCH(QString, plain);
    QFETCH(QString, shown);
    QCOMPARE(plainPeerName(name), plain);
    QCOMPARE(shownPeerName(name), shown);
    // A label needs some name, so an empty one is replaced by a general word, without isolates
    // since it is the program's own.
    QCOMPARE(shownClientName(name), shown.isEmpty() ? QStringLiteral("AI 客户端") : shown);
}

// Any text a peer chose (an emergency stop's source, an audit column) made plain within its own
// bound.
void TestPeerText::plainText_data()
{
    // The bound is the caller's here, unlike the fixed ones for names.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");

    QTest::newRow("override removed") << QString::fromUtf16(u"tamsel\u202e-killswitch") << 100
                                      << QStringLiteral("tamsel-killswitch");
    // The override goes first and uses none of the bound. Eight letters are left for 5 places, so
    // four stay before the ellipsis.
    QTest::newRow("cut to its bound") << QString::fromUtf16(u"\u202eabcdefgh") << 5 << QStringLiteral("abcd…");
    QTest::newRow("nothing visible") << QString::fromUtf16(u"\u200b\u202e\ufeff") << 100 << QString();
    QTest::newRow("zero bound") << QStringLiteral("x") << 0 << QString();
}

void TestPeerText::plainText()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(plainPeerText(text, max), expected);
}

QTEST_GUILESS_MAIN(TestPeerText)
#include "tst_peertext.moc"
