// The page-shots program under a private X server: every registered state of the home page,
// the AI live view and the AI start banner saved in both themes, and the colours a person sees there.
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orvanta;

namespace {

struct Shot {
    QImage image;
    QJsonObject probes;

    QRect probe(const QString& name) const
    {
        const QJsonArray r = probes.value(name).toArray();
        return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
    }
    // Just inside the named widget's left edge, half-way down, clear of borders and round corners.
    QString fillOf(const QString& name) const
    {
        const QRect r = probe(name);
        if (r.isEmpty())
            return QStringLiteral("no probe %1").arg(name);
        return image.pixelColor(r.left() + 14, r.center().y()).name(QColor::HexRgb).toUpper();
    }
};

} // namespace

class TestPageShots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyStateInBothThemes_data();
    void everyStateInBothThemes();
    void colours_data();
    void colours();

private:
    Shot shot(const QString& name, const QString& theme) const;

    test::TestEnv m_env;
    test::XvfbServer m_xvfb;
    QString m_out;
};

void TestPageShots::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_out = qEnvironmentVariable("ORVANTA_SHOTS_DIR");
    QVERIFY(!m_out.isEmpty());
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QProcess shots;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ORVANTA_FONT_AA"));
    shots.setProcessEnvironment(env);
    shots.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shots.start(qEnvironmentVariable("ORVANTA_PAGE_SHOTS"), { QStringLiteral("--out"), m_out });
    QVERIFY2(shots.waitForFinished(120000), "page-shots did not finish");
    QCOMPARE(shots.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shots.exitCode(), 0);
}

Shot TestPageShots::shot(const QString& name, const QString& theme) const
{
    Shot s;
    const QString base = m_out + QLatin1Char('/') + name + QLatin1Char('-') + theme;
    s.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
    QFile json(base + QStringLiteral(".json"));
    if (json.open(QIODevice::ReadOnly))
        s.probes = QJsonDocument::fromJson(json.readAll()).object();
    return s;
}

void TestPageShots::everyStateInBothThemes_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : { "ailive-voicing", "ailive-recording", "ailive-composing", "ailive-taken-over", "ailive-latched" })
        QTest::newRow(name) << QString::fromLatin1(name);
    for (const char* name : { "banner-client", "banner-anonymous" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPageShots::everyStateInBothThemes()
{
    QFETCH(QString, name);
    const Shot light = shot(name, QStringLiteral("light"));
    const Shot dark = shot(name, QStringLiteral("dark"));
    QVERIFY(!light.image.isNull() && !dark.image.isNull());
    QVERIFY(!light.probes.isEmpty());
    QCOMPARE(light.image.size(), dark.image.size());
    QVERIFY(light.image != dark.image);
}

void TestPageShots::colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("colour");
    // The AI live stage is the dark screen of the recording in both themes.
    for (const char* name : { "ailive-voicing", "ailive-composing" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s stage %s", name, theme) << name << "aiLiveStage" << theme << "#1D2026";
    }
    QTest::newRow("banner light") << "banner-client" << "aiStartBanner" << "light" << "#E7EEF6";
}

void TestPageShots::colours()
{
    QFETCH(QString, name);
    QFETCH(QString, probe);
    QFETCH(QString, theme);
    QFETCH(QString, colour);
    QCOMPARE(shot(name, theme).fillOf(probe), colour);
}

QTEST_MAIN(TestPageShots)
#include "tst_page_shots.moc"
