// The About page: identity, versions, platform and data folder as the running program has them,
// the licence FFmpeg's linked library reports, the notices file beside the program, and the
// update card only while an extension is registered.

#include "ui/settings/SettingsView.h"

#include "SettingsTestKit.h"
#include "core/AppIdentity.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/SettingCard.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// A label that child does not find gives a marker such as "<no aboutProductLabel>", so the failed
// comparison names the widget and no null pointer is read.
QString labelText(QWidget* view, const char* name)
{
    auto* label = child<QLabel>(view, name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

// Qt Test runs the slots in declaration order within one process, so state set by one case reaches
// the next. The identity rows end with the development one and nothing here sets it back, so the
// two later cases run under that identity.
class TestSettingsAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void identityAndComponents_data();
    void identityAndComponents();
    void noticesButtonFollowsTheFile();
    void updateCardOnlyWithAnExtension();

private:
    DbusSession m_bus;
    // Empty until the last line of initTestCase, which tells cleanupTestCase whether there is a
    // folder to delete.
    QString m_noticesDir;
};

void TestSettingsAbout::initTestCase()
{
    config().load(QDir::homePath() + QStringLiteral("/config.ini"));
    // Fixed here so that the "v1.0.0" expected in the tagline does not depend on the build.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // A skip in initTestCase skips every case, and m_noticesDir is then still empty.
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    m_noticesDir = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
}

void TestSettingsAbout::cleanupTestCase()
{
    // cleanupTestCase runs even after a skipped setup. A QDir made from an empty path means the
    // current directory, so without this check the recursive removal would start there.
    if (!m_noticesDir.isEmpty())
        QDir(m_noticesDir).removeRecursively();
}

void TestSettingsAbout::identityAndComponents_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<QString>("name");
    // Only the application name and the last part of the data folder differ between the rows; the
    // product label is "Orvanta" in both.
    QTest::newRow("installed") << false << QStringLiteral("Orvanta");
    QTest::newRow("development") << true << QStringLiteral("Orvanta-Dev");
}

void TestSettingsAbout::identityAndComponents()
{
    QFETCH(bool, dev);
    QFETCH(QString, name);
    // The identity has to be in place before the view is built, because the labels are compared
    // without any wait for an update.
    applyApplicationIdentity(dev);
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::About);
    QCOMPARE(labelText(&view, "aboutProductLabel"), QStringLiteral("Orvanta"));
    QCOMPARE(labelText(&view, "aboutTaglineLabel"), QStringLiteral("AI 时代的本地优先录屏工具 · v1.0.0"));
    QCOMPARE(labelText(&view, "aboutAppNameLabel"), name);
    QCOMPARE(labelText(&view, "aboutAppVersionLabel"), QStringLiteral("1.0.0"));
    // qVersion() gives the version of the Qt library loaded at run time, not the one compiled
    // against.
    QCOMPARE(labelText(&view, "aboutQtVersionLabel"), QString::fromLatin1(qVersion()));
    QCOMPARE(labelText(&view, "aboutPlatformNameLabel"), QSysInfo::prettyProductName());
    auto* data = child<QLabel>(&view, "aboutDataPathLabel");
    QVERIFY2(data->text().endsWith(QStringLiteral("/NorvQt/") + name), qPrintable(data->text()));
    QVERIFY(data->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // Debian links FFmpeg with GPL parts: the row names what is linked.
    QCOMPARE(labelText(&view, "aboutFfmpegComponentsLabel"), QStringLiteral("编码、缩略图和媒体探测 · GPL-2.0-or-later"));
    auto* open = child<QPushButton>(&view, "openSourceLicensesButton");
    const QString notices = QStringLiteral("FFmpeg / Qt / SQLite / libsodium / libsecret 等第三方组件的许可全文");
    // This label is searched for by its text among all labels of the view, not by an object name.
    bool found = false;
    for (QLabel* label : view.findChildren<QLabel*>())
        found = found || label->text() == notices;
    QVERIFY(found);
    QVERIFY(open);
}

void TestSettingsAbout::noticesButtonFollowsTheFile()
{
    QVERIFY(QDir().mkpath(m_noticesDir));
    const QString shipped = qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR") + QStringLiteral("/licenses/THIRD-PARTY-NOTICES.txt");
    const QString beside = m_noticesDir + QStringLiteral("/THIRD-PARTY-NOTICES.txt");
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail. The
    // result is ignored because there is usually nothing to remove.
    QFile::remove(beside);
    QVERIFY(QFile::copy(shipped, beside));
    {
        SettingsView view;
        auto* open = child<QPushButton>(&view, "openSourceLicensesButton");
        QVERIFY(open->isEnabled());
        QCOMPARE(open->toolTip(), QDir::toNativeSeparators(QFileInfo(beside).absoluteFilePath()));
        QCOMPARE(SettingsView::thirdPartyNoticesPath(), QFileInfo(beside).absoluteFilePath());
    }
    QVERIFY(QFile::remove(beside));
    // The button is checked on a view built after the removal, so no live update of an open window
    // is expected.
    SettingsView view;
    auto* open = child<QPushButton>(&view, "openSourceLicensesButton");
    QVERIFY(!open->isEnabled());
    QCOMPARE(open->toolTip(), QStringLiteral("没找到许可清单文件（licenses/THIRD-PARTY-NOTICES.txt）"));
}

void TestSettingsAbout::updateCardOnlyWithAnExtension()
{
    {
        SettingsView view;
        QVERIFY(!view.findChild<SettingCard*>(QStringLiteral("aboutUpdateCard")));
    }
    int calls = 0;
    // The extension is static, so it is set before the view that should call it. A QCOMPARE that
    // fails in here records the failure but only leaves the lambda.
    SettingsView::setAboutPageExtension([&calls](SettingCard* card) {
        ++calls;
        QCOMPARE(card->objectName(), QStringLiteral("aboutUpdateCard"));
    });
    {
        SettingsView view;
        QVERIFY(view.findChild<SettingCard*>(QStringLiteral("aboutUpdateCard")));
        QCOMPARE(calls, 1);
    }
    // The lambda holds a reference to the local calls, so it must be unregistered before this
    // function returns.
    SettingsView::setAboutPageExtension({});
}

ORVANTA_XVFB_TEST_MAIN(TestSettingsAbout)
#include "tst_settings_about.moc"
