/*
 * Checks how two functions read the environment: one decides whether ORVANTA_FONT_AA asks for
 * ClearType, the other fills in QT_QPA_PLATFORM when the caller left it open. Each data row puts
 * the variable into a known state inside the test's own process, then calls the function, so the
 * rows do not depend on their order. The guiless main creates no QGuiApplication, so changing the
 * platform variable loads no platform plugin here.
 */
#include "app/TextRendering.h"

#include <QtTest>

using namespace orvanta::platform;

class TestTextRendering : public QObject {
    Q_OBJECT
private slots:
    void clearTypeChoice_data();
    void clearTypeChoice();
    void platformVariable_data();
    void platformVariable();
};

void TestTextRendering::clearTypeChoice_data()
{
    QTest::addColumn<QByteArray>("value");
    // Kept apart from the value because qputenv with an empty array still leaves the variable set.
    QTest::addColumn<bool>("unset");
    QTest::addColumn<bool>("clearType");
    QTest::newRow("unset") << QByteArray() << true << false;
    QTest::newRow("cleartype") << QByteArray("cleartype") << false << true;
    // Case and surrounding white space are ignored, but the next two rows show that the whole word
    // must match.
    QTest::newRow("capitals with blanks") << QByteArray("  CLEARTYPE \n") << false << true;
    QTest::newRow("prefix") << QByteArray("clear") << false << false;
    QTest::newRow("longer word") << QByteArray("cleartype2") << false << false;
    QTest::newRow("gray") << QByteArray("gray") << false << false;
}

void TestTextRendering::clearTypeChoice()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, unset);
    QFETCH(bool, clearType);
    if (unset)
        qunsetenv("ORVANTA_FONT_AA");
    else
        qputenv("ORVANTA_FONT_AA", value);
    QCOMPARE(clearTypeRequested(), clearType);
}

void TestTextRendering::platformVariable_data()
{
    QTest::addColumn<bool>("unset");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("setHere");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("unset") << true << QByteArray() << true << QByteArray("xcb");
    // An empty value counts as no choice, so xcb is filled in just as for an unset variable.
    QTest::newRow("empty") << false << QByteArray("") << true << QByteArray("xcb");
    QTest::newRow("chosen by the caller") << false << QByteArray("offscreen") << false << QByteArray("offscreen");
}

void TestTextRendering::platformVariable()
{
    QFETCH(bool, unset);
    QFETCH(QByteArray, before);
    QFETCH(bool, setHere);
    QFETCH(QByteArray, after);
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    if (unset)
        qunsetenv("QT_QPA_PLATFORM");
    else
        qputenv("QT_QPA_PLATFORM", before);
    QCOMPARE(preferGrayscaleTextRendering(), setHere);
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), after);
    qputenv("QT_QPA_PLATFORM", saved);
}

QTEST_GUILESS_MAIN(TestTextRendering)
#include "tst_app_textrendering.moc"
