// The settings window's credential labels over a scripted credential store: what each answer
// (a value, nothing, a failure, silence) shows, "检测中…" until the answer, and a DashScope field
// left empty never writing, whatever the store said.
#include "ui/settings/SettingsView.h"

#include "SettingsTestKit.h"
#include "support/FakeKeyring.h"
#include "support/TestEnv.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;
using KeyringAnswer = FakeKeyring::Answer;
using services::security::SecretCache;

namespace {

const QString kChecking = QStringLiteral("检测中…");

// The deadline of each silent call, one after the other, on a busy machine.
constexpr int kSilentAnsweredMs = 4 * SecretCache::kDeadlineMs + 5000;

QString text(QWidget& view, const char* name) { return child<QLabel>(&view, name)->text(); }

} // namespace

class TestSettingsCredentialTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void labelsFollowTheAnswers_data();
    void labelsFollowTheAnswers();
    void emptyDashScopeFieldWritesNothing_data();
    void emptyDashScopeFieldWritesNothing();

private:
    TestEnv m_env;
};

void TestSettingsCredentialTable::initTestCase()
{
    config().load(m_env.root() + QStringLiteral("/config.ini"));
}

void TestSettingsCredentialTable::labelsFollowTheAnswers_data()
{
    QTest::addColumn<KeyringAnswer>("id");
    QTest::addColumn<KeyringAnswer>("secret");
    QTest::addColumn<KeyringAnswer>("dash");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("aliyun");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("dashLabel");
    QTest::newRow("all stored") << KeyringAnswer::Found << KeyringAnswer::Found << KeyringAnswer::Found << true << "可用" << "已保存"
                                << "已配置" << "已保存";
    QTest::newRow("nothing stored") << KeyringAnswer::NotFound << KeyringAnswer::NotFound << KeyringAnswer::NotFound << true << "可用"
                                    << "未完整配置" << "未填全" << "未配置";
    // A read that failed counts as missing: nothing claims a key that could not be read.
    QTest::newRow("reads fail") << KeyringAnswer::Failed << KeyringAnswer::Found << KeyringAnswer::Failed << false << "不可用"
                                << "未完整配置" << "未填全" << "未配置";
    QTest::newRow("never answers") << KeyringAnswer::Silent << KeyringAnswer::Found << KeyringAnswer::Silent << true << "可用"
                                   << "未完整配置" << "未填全" << "未配置";
}

void TestSettingsCredentialTable::labelsFollowTheAnswers()
{
    QFETCH(KeyringAnswer, id);
    QFETCH(KeyringAnswer, secret);
    QFETCH(KeyringAnswer, dash);
    QFETCH(bool, available);
    auto state = installFakeKeyring();
    state->set(QStringLiteral("aliyun/access_key_id"), id, QStringLiteral("LTAIid"));
    state->set(QStringLiteral("aliyun/access_key_secret"), secret, QStringLiteral("secret"));
    state->set(QStringLiteral("dashscope/api_key"), dash, QStringLiteral("sk-1"));
    state->available = available;
    config().setValue(QStringLiteral("asr/aliyun/appKey"), QStringLiteral("appk"));

    SettingsView view;
    // Nothing answered while the window was built: the store is asked on its worker.
    for (const char* name : { "credentialBackendLabel", "aliyunCredentialStatusLabel", "dashscopeCredentialStatusLabel",
                              "asrCredentialChip" })
        QCOMPARE(text(view, name), kChecking);

    QFETCH(QString, backend);
    QFETCH(QString, aliyun);
    QFETCH(QString, chip);
    QFETCH(QString, dashLabel);
    QTRY_COMPARE_WITH_TIMEOUT(text(view, "credentialBackendLabel"), backend, kSilentAnsweredMs);
    QTRY_COMPARE_WITH_TIMEOUT(text(view, "dashscopeCredentialStatusLabel"), dashLabel, kSilentAnsweredMs);
    QTRY_COMPARE_WITH_TIMEOUT(text(view, "aliyunCredentialStatusLabel"), aliyun, kSilentAnsweredMs);
    QCOMPARE(text(view, "asrCredentialChip"), chip);
    QCOMPARE(child<QLineEdit>(&view, "dashscopeKeyEdit")->placeholderText(),
             dash == KeyringAnswer::Found ? QStringLiteral("●●●●（已保存，留空则不修改）") : QStringLiteral("sk-..."));
    // Each entry was asked once, though the load and the page both wanted it.
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" })
        QCOMPARE(state->askedKeys().count(QLatin1String(key)), 1);
}

void TestSettingsCredentialTable::emptyDashScopeFieldWritesNothing_data()
{
    QTest::addColumn<KeyringAnswer>("dash");
    QTest::newRow("stored") << KeyringAnswer::Found;
    QTest::newRow("absent") << KeyringAnswer::NotFound;
    QTest::newRow("unreadable") << KeyringAnswer::Failed;
    QTest::newRow("no answer yet") << KeyringAnswer::Silent;
}

void TestSettingsCredentialTable::emptyDashScopeFieldWritesNothing()
{
    QFETCH(KeyringAnswer, dash);
    auto state = installFakeKeyring();
    state->set(QStringLiteral("dashscope/api_key"), dash, QStringLiteral("sk-kept"));
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    auto* edit = child<QLineEdit>(&view, "dashscopeKeyEdit");
    QVERIFY(edit);
    // Left empty, and left again with only blanks, before and after the store answered.
    emit edit->editingFinished();
    QTest::keyClicks(edit, QStringLiteral("   "));
    emit edit->editingFinished();
    QTRY_VERIFY_WITH_TIMEOUT(text(view, "dashscopeCredentialStatusLabel") != kChecking, kSilentAnsweredMs);
    emit edit->editingFinished();
    // A write would have been made by now: one worker, in order, and this read comes after.
    bool probed = false;
    QObject context;
    SecretCache::instance().fetch(QStringLiteral("probe"), &context,
                                  [&probed](const services::security::SecretEntry&) { probed = true; });
    QTRY_VERIFY(probed);
    QCOMPARE(state->writtenValues(), QStringList());
}

QTEST_MAIN(TestSettingsCredentialTable)
#include "tst_settings_credential_table.moc"
