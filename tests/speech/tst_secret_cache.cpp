// The GUI's view of the credential store: calls on one worker under a deadline, answers kept
// per entry, a pending read never asked twice. Against a Secret Service that never answers
// (on a private bus) and against a scripted store.

#include "speech/SecretCache.h"

#include "support/DbusSession.h"
#include "support/FakeKeyring.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/SilentSecretService.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::test;
using services::security::SecretCache;
using services::security::SecretEntry;
using services::security::SecretState;
using Answer = FakeKeyring::Answer;

namespace {

SecretCache& cache() { return SecretCache::instance(); }

// The deadline and the same again for a loaded machine.
constexpr int kAnswerWithinMs = 2 * SecretCache::kDeadlineMs + 2000;

} // namespace

class TestSecretCache : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Against the real Secret Service client, first.
    void silentServiceFailsAtTheDeadline();
    void answersAreKeptAndPendingReadsJoined();
    void writesUpdateTheEntry();
    void failedWriteLeavesTheEntryUnknown();
    void fetchAnswersFailedAsSuch();
    void callThatIgnoresItsCancellationFailsTheRest();
    void goesAtOnceWhileACallHangs();

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<LogCapture> m_log;
    DbusSession m_bus;
};

void TestSecretCache::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<LogCapture>(m_env->root() + QStringLiteral("/app.log"));
}

void TestSecretCache::silentServiceFailsAtTheDeadline()
{
    if (!DbusSession::missingPrograms(false).isEmpty())
        QSKIP("dbus-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    SilentSecretService silent;
    QVERIFY2(silent.start(&error), qPrintable(error));
    m_log->mark();

    GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    cache().refreshAvailability();
    cache().refresh(QStringLiteral("aliyun/access_key_id"));
    cache().refresh(QStringLiteral("aliyun/access_key_id")); // pending: not asked again
    cache().request(QStringLiteral("aliyun/access_key_id"));
    QCOMPARE(cache().availability(), SecretState::Checking);
    QCOMPARE(cache().entry(QStringLiteral("aliyun/access_key_id")).state, SecretState::Checking);

    QTRY_COMPARE_WITH_TIMEOUT(cache().availability(), SecretState::Failed, kAnswerWithinMs);
    QTRY_COMPARE_WITH_TIMEOUT(cache().entry(QStringLiteral("aliyun/access_key_id")).state, SecretState::Failed,
                              kAnswerWithinMs);
    // Two calls, each given up at its deadline, one after the other: far below D-Bus's 25 s.
    QVERIFY2(clock.elapsed() >= 2 * SecretCache::kDeadlineMs - 200, qPrintable(QString::number(clock.elapsed())));
    ORVANTA_TIME_BOUND(clock.elapsed() < 4 * SecretCache::kDeadlineMs, QString::number(clock.elapsed()));
    QVERIFY(silent.callCount() > 0); // the calls did reach the silent service
    QVERIFY(!cache().entry(QStringLiteral("aliyun/access_key_id")).error.isEmpty());
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(200, 1000), heartbeat.figures());

    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("CryptoService: 凭据后端不可用")), 1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("CryptoService::fetch 失败 · key=aliyun/access_key_id")),
             1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("没有回应,按失败处理 · key=aliyun/access_key_id")), 1);
}

void TestSecretCache::answersAreKeptAndPendingReadsJoined()
{
    auto state = installFakeKeyring();
    state->set(QStringLiteral("a"), Answer::Found, QStringLiteral("va"));
    state->set(QStringLiteral("slow"), Answer::Silent);

    QList<SecretEntry> got;
    QObject context;
    cache().fetch(QStringLiteral("a"), &context, [&got](const SecretEntry& e) { got << e; });
    cache().fetch(QStringLiteral("a"), &context, [&got](const SecretEntry& e) { got << e; });
    QCOMPARE(got.size(), 0); // never on the caller's stack
    QTRY_COMPARE(got.size(), 2);
    QCOMPARE(got[0].state, SecretState::Found);
    QCOMPARE(got[1].value, QStringLiteral("va"));
    // Two fetches while one read was pending: one read. The answer is kept.
    QCOMPARE(state->askedKeys(), QStringList { QStringLiteral("a") });
    QCOMPARE(cache().entry(QStringLiteral("a")).value, QStringLiteral("va"));
    cache().request(QStringLiteral("a")); // known: not asked
    bool other = false;
    cache().fetch(QStringLiteral("b"), &context, [&other](const SecretEntry&) { other = true; });
    QTRY_VERIFY(other); // one worker, in order: a read of "a" would have come first
    QCOMPARE(state->askedKeys(), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));

    // A read that waits is joined, not repeated; a callback whose context has gone is not called.
    bool calledGone = false;
    {
        QObject gone;
        cache().fetch(QStringLiteral("slow"), &gone, [&calledGone](const SecretEntry&) { calledGone = true; });
    }
    cache().refresh(QStringLiteral("slow"));
    cache().request(QStringLiteral("slow"));
    SecretEntry slow;
    cache().fetch(QStringLiteral("slow"), &context, [&slow](const SecretEntry& e) { slow = e; });
    QTRY_COMPARE_WITH_TIMEOUT(slow.state, SecretState::Failed, kAnswerWithinMs);
    QVERIFY(slow.error.contains(QStringLiteral("没有回应")));
    QVERIFY(!calledGone);
    QCOMPARE(state->askedKeys().count(QStringLiteral("slow")), 1);
}

void TestSecretCache::writesUpdateTheEntry()
{
    auto state = installFakeKeyring();
    QObject context;
    int done = 0;
    cache().store(QStringLiteral("k"), QStringLiteral("v1"), &context, [&done](bool ok, const QString&) {
        QVERIFY(ok);
        ++done;
    });
    QTRY_COMPARE(done, 1);
    QCOMPARE(cache().entry(QStringLiteral("k")).state, SecretState::Found);
    QCOMPARE(cache().entry(QStringLiteral("k")).value, QStringLiteral("v1"));
    cache().store(QStringLiteral("k"), QString(), &context, [&done](bool ok, const QString&) { done += ok ? 1 : 0; });
    QTRY_COMPARE(done, 2);
    QCOMPARE(cache().entry(QStringLiteral("k")).state, SecretState::NotFound);
    QCOMPARE(state->writtenValues(), (QStringList { QStringLiteral("k=v1"), QStringLiteral("k=") }));
    QVERIFY(state->askedKeys().isEmpty()); // the writes told the cache; nothing was read
}

void TestSecretCache::failedWriteLeavesTheEntryUnknown()
{
    auto state = installFakeKeyring();
    state->set(QStringLiteral("k"), Answer::Found, QStringLiteral("old"));
    cache().refresh(QStringLiteral("k"));
    QTRY_COMPARE(cache().entry(QStringLiteral("k")).state, SecretState::Found);

    state->writeFails = true;
    QObject context;
    std::optional<std::pair<bool, QString>> result;
    cache().store(QStringLiteral("k"), QStringLiteral("new"), &context,
                  [&result](bool ok, const QString& error) { result = std::make_pair(ok, error); });
    QTRY_VERIFY(result.has_value());
    QCOMPARE(result->first, false);
    QVERIFY(result->second.contains(QStringLiteral("写入失败")));
    // Neither the old value nor the new one is known to be there now.
    QCOMPARE(cache().entry(QStringLiteral("k")).state, SecretState::Failed);
    QVERIFY(!cache().entry(QStringLiteral("k")).present());

    // A write that never returns is given up at the deadline as a failure too.
    state->writeFails = false;
    state->silentWrites = true;
    result.reset();
    cache().store(QStringLiteral("k"), QStringLiteral("new"), &context,
                  [&result](bool ok, const QString& error) { result = std::make_pair(ok, error); });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kAnswerWithinMs);
    QCOMPARE(result->first, false);
}

void TestSecretCache::fetchAnswersFailedAsSuch()
{
    // A failed read is asked again by the next fetch (the keyring may be back), and reported
    // as Failed, never as a missing key.
    auto state = installFakeKeyring();
    state->set(QStringLiteral("k"), Answer::Failed);
    QObject context;
    SecretEntry got;
    cache().fetch(QStringLiteral("k"), &context, [&got](const SecretEntry& e) { got = e; });
    QTRY_COMPARE(got.state, SecretState::Failed);
    QCOMPARE(got.error, QStringLiteral("系统密钥环读取失败（错误码 2：locked）"));
    state->set(QStringLiteral("k"), Answer::Found, QStringLiteral("back"));
    got = SecretEntry();
    cache().fetch(QStringLiteral("k"), &context, [&got](const SecretEntry& e) { got = e; });
    QTRY_COMPARE(got.state, SecretState::Found);
    QCOMPARE(got.value, QStringLiteral("back"));
    QCOMPARE(state->askedKeys().count(QStringLiteral("k")), 2);
}

void TestSecretCache::callThatIgnoresItsCancellationFailsTheRest()
{
    auto state = installFakeKeyring();
    state->set(QStringLiteral("hung"), Answer::Silent);
    state->set(QStringLiteral("later"), Answer::NotFound);
    state->deaf = true;
    cache().refresh(QStringLiteral("hung"));
    cache().refresh(QStringLiteral("later"));
    // The hung call fails at its deadline; once it has not come back after a second one, what
    // waited behind it fails as well, and so does what is asked meanwhile, without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(cache().entry(QStringLiteral("hung")).state, SecretState::Failed, kAnswerWithinMs);
    QTRY_COMPARE_WITH_TIMEOUT(cache().entry(QStringLiteral("later")).state, SecretState::Failed, kAnswerWithinMs);
    cache().refresh(QStringLiteral("again"));
    QCOMPARE(cache().entry(QStringLiteral("again")).state, SecretState::Failed);
    QCOMPARE(state->askedKeys(), QStringList { QStringLiteral("hung") });

    // Once it returns, the store is asked again.
    state->released = true;
    QTRY_VERIFY((cache().refresh(QStringLiteral("later")),
                 cache().entry(QStringLiteral("later")).state == SecretState::NotFound));
    // The loop above refreshes "later" until it is answered, so on a busy machine the store may
    // be asked for it more than once; what failed meanwhile was never asked.
    const QStringList asked = state->askedKeys();
    QCOMPARE(asked.first(), QStringLiteral("hung"));
    QVERIFY(asked.contains(QStringLiteral("later")));
    QVERIFY(!asked.contains(QStringLiteral("again")));
}

// At exit the cache goes while a call hangs in a keyring that ignores its cancellation: the GUI
// thread does not wait for it, and the call, when it comes back at last, reaches nothing freed.
void TestSecretCache::goesAtOnceWhileACallHangs()
{
    auto state = std::make_shared<FakeKeyring::State>();
    state->set(QStringLiteral("hung"), Answer::Silent);
    state->deaf = true;
    auto* own = new SecretCache(std::make_unique<FakeKeyring>(state));
    bool answered = false;
    own->fetch(QStringLiteral("hung"), this, [&answered](const SecretEntry&) { answered = true; });
    QTRY_COMPARE(state->askedKeys(), QStringList { QStringLiteral("hung") });

    QElapsedTimer clock;
    clock.start();
    delete own;
    ORVANTA_TIME_BOUND(clock.elapsed() < 1000, QString::number(clock.elapsed()));

    // The call comes back on its own thread; nothing is posted to the cache that is gone.
    state->released = true;
    QTRY_COMPARE(state->returned.load(), 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(TestSecretCache)
#include "tst_secret_cache.moc"
