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
};

void TestPeerText::bounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short text unchanged") << QStringLiteral("get_status") << 100 << QStringLiteral("get_status");
    QTest::newRow("exactly at the bound") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
    QTest::newRow("cut ends in ellipsis") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcd…");
    QTest::newRow("line feed escaped") << QStringLiteral("call\n[ERR] forged") << 100
                                       << QStringLiteral("call\\n[ERR] forged");
    QTest::newRow("cr, tab, backslash") << QStringLiteral("a\rb\tc\\d") << 100 << QStringLiteral("a\\rb\\tc\\\\d");
    QTest::newRow("other controls as \\u")
        << QString::fromUtf16(u"a\u001bb\u0085c\u2028") << 100 << QStringLiteral("a\\u001bb\\u0085c\\u2028");
    QTest::newRow("escape never split") << QStringLiteral("abc\nd") << 5 << QStringLiteral("abc…");
    QTest::newRow("surrogate pair never split") << QString::fromUtf16(u"ab\U0001F600cd") << 4 << QStringLiteral("ab…");
    QTest::newRow("pair kept when it fits")
        << QString::fromUtf16(u"ab\U0001F600") << 4 << QString::fromUtf16(u"ab\U0001F600");
    QTest::newRow("lone surrogate passes") << QString(QChar(0xd800)) << 5 << QString(QChar(0xd800));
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
    const QString big = QString(4 * 1024 * 1024, QChar('\n'));
    const QString out = peerTextForLog(big);
    QVERIFY(out.size() <= kPeerTextLogMax);
    QVERIFY(!out.contains(QChar('\n')));
    QVERIFY(out.endsWith(QStringLiteral("…")));
}

QTEST_GUILESS_MAIN(TestPeerText)
#include "tst_peertext.moc"
