// The key texts of the recording controls, in both modes.
#include "ui/overlays/HudKeys.h"

#include <QtTest>

using namespace orvanta;

// Checks how hudkeys turns a stored key text into the combination shown and into its short glyph,
// with and without ORVANTA_DEV in the environment. The table feeds one shared body, which sets the
// mode itself on each row, so no row depends on the one before it.
class HudKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("glyph");
        QTest::newRow("stop") << QByteArray(hudkeys::kStop) << false << "Ctrl+Shift+R" << "R";
        QTest::newRow("stop dev") << QByteArray(hudkeys::kStop) << true << "Ctrl+Alt+Shift+R" << "R";
        QTest::newRow("pause dev") << QByteArray(hudkeys::kPause) << true << "Ctrl+Alt+Shift+P" << "P";
        QTest::newRow("cut dev") << QByteArray(hudkeys::kCut) << true << "Ctrl+Alt+Shift+X" << "X";
        QTest::newRow("no plus") << QByteArray("F9") << false << "F9" << "F9";
        // Development mode puts its own three modifiers before the part after the last plus:
        // Ctrl+Shift+R ends as Ctrl+Alt+Shift+R, and a bare F9 gains all three. The glyph is F9 in
        // both modes.
        QTest::newRow("no plus dev") << QByteArray("F9") << true << "Ctrl+Alt+Shift+F9" << "F9";
        // An empty key stays empty and gains no modifiers.
        QTest::newRow("empty dev") << QByteArray("") << true << "" << "";
    }

    void texts()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, dev);
        QFETCH(QString, active);
        QFETCH(QString, glyph);
        if (dev)
            qputenv("ORVANTA_DEV", "1");
        else
            qunsetenv("ORVANTA_DEV");
        QCOMPARE(hudkeys::active(key.constData()), active);
        QCOMPARE(hudkeys::glyphFor(key.constData()), glyph);
    }

    void nullKey()
    {
        qputenv("ORVANTA_DEV", "1");
        QCOMPARE(hudkeys::active(nullptr), QString());
        QCOMPARE(hudkeys::glyphFor(nullptr), QString());
    }
};

QTEST_GUILESS_MAIN(HudKeysTest)
#include "tst_hudkeys.moc"
