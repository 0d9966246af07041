/*
 * Opens the sealed synthesis credentials through the keyring's worker and hands the result back in
 * queued callbacks. refresh() compares the stored texts with those behind the last answer, then
 * either keeps that answer, answers at once from the environment or starts a keyring run. answer()
 * records the result, releases the waiters and emits changed(). saveField() seals on the worker,
 * stores the text in the completion callback and ends in refresh() as well. m_pending keeps reads
 * to one at a time, and m_answeredTexts ties m_current to the texts it came from.
 */
#include "speech/TtsCredentialCache.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>
#include <utility>

namespace orvanta::services::tts {

using security::SecretState;

TtsCredentialCache& TtsCredentialCache::instance()
{
    static QPointer<TtsCredentialCache> cache;
    // The application object owns the instance and deletes it; the QPointer then reads null
    // instead of dangling.
    if (!cache)
        cache = new TtsCredentialCache(security::SecretCache::instance(), QCoreApplication::instance());
    return *cache;
}

TtsCredentialCache::TtsCredentialCache(security::SecretCache& keyring, QObject* parent)
    : QObject(parent)
    , m_keyring(keyring)
{
}

void TtsCredentialCache::refresh()
{
    const SealedTtsTexts texts = TtsCredentialStore::storedTexts();
    // A running read is not restarted: its callback compares the stored texts again and reads anew
    // when they differ.
    if (m_pending)
        return;
    const bool stored = !texts.appId.isEmpty() || !texts.accessToken.isEmpty();
    // Only a Found answer is reused, so after Failed the same texts are tried again on the next
    // call.
    if (stored && m_answeredTexts && *m_answeredTexts == texts && m_current.state == SecretState::Found)
        return;
    if (!stored) { // the environment's, read anew each time
        TtsCredentialRead read;
        read.state = SecretState::Found;
        read.credentials = TtsCredentialStore::fromEnvironment();
        answer(read, texts);
        return;
    }
    m_pending = true;
    // A default read is Checking with empty credentials, so values from older texts are not shown
    // meanwhile; when already Checking there is no change to announce.
    if (m_current.state != SecretState::Checking) {
        m_current = TtsCredentialRead();
        emit changed();
    }
    auto opened = std::make_shared<VolcCredentials>();
    m_keyring.run(
        [texts, opened](const platform::SecretCancel& cancel) { *opened = TtsCredentialStore::unseal(texts, &cancel); },
        this, [this, texts, opened](bool answered) {
            // Cleared first, because the refresh() below returns early while a read is marked as
            // pending.
            m_pending = false;
            TtsCredentialRead read;
            if (answered) {
                read.state = SecretState::Found;
                read.credentials = *opened;
            } else {
                read.state = SecretState::Failed;
                read.error = QStringLiteral("系统密钥环 %1 秒内没有回应").arg(m_keyring.deadlineMs() / 1000);
                logWarning(QStringLiteral("TtsCredentialCache: 系统密钥环没有回应,配音凭据按未配置处理"));
            }
            *opened = VolcCredentials();
            answer(read, texts);
            // Changed while this read ran: read what is stored now.
            if (TtsCredentialStore::storedTexts() != texts)
                refresh();
        });
}

void TtsCredentialCache::fetch(QObject* context, ReadCallback callback)
{
    // Queued before refresh(), which may answer synchronously. The separate flag tells "no context
    // given" from "context destroyed", since the QPointer is null in both cases.
    m_waiters.append(Waiter { context, context != nullptr, std::move(callback) });
    refresh();
    // Serves the case where refresh() kept the old answer; if it answered at once, the list is
    // already empty.
    if (!m_pending)
        deliver();
}

void TtsCredentialCache::saveField(
    TtsCredentialStore::Field field, const QString& value, QObject* context, SaveCallback callback)
{
    const QString trimmed = value.trimmed();
    QPointer<QObject> target(context);
    const bool hasContext = context != nullptr;
    // The callback does not wait for the new read, so current() may still be Checking when it
    // runs.
    const auto finish = [this, target, hasContext, callback](bool ok, const QString& error) {
        refresh();
        QObject* to = hasContext ? target.data() : this;
        if (to && callback)
            QMetaObject::invokeMethod(to, [callback, ok, error] { callback(ok, error); }, Qt::QueuedConnection);
    };
    if (trimmed.isEmpty()) {
        TtsCredentialStore::storeSealed(field, QString());
        finish(true, QString());
        return;
    }
    auto sealed = std::make_shared<std::optional<QString>>();
    auto error = std::make_shared<QString>();
    const int deadlineSec = m_keyring.deadlineMs() / 1000;
    m_keyring.run([trimmed, sealed, error](const platform::SecretCancel& cancel) {
        *sealed = TtsCredentialStore::seal(trimmed, error.get(), &cancel);
    }, this, [field, sealed, error, finish, deadlineSec](bool answered) {
        // Only this callback writes the sealed text, so after a timeout the previously stored
        // value stays.
        if (!answered) {
            finish(false, QStringLiteral("系统密钥环 %1 秒内没有回应，未保存").arg(deadlineSec));
            return;
        }
        if (!*sealed) {
            finish(false, *error);
            return;
        }
        TtsCredentialStore::storeSealed(field, **sealed);
        finish(true, QString());
    });
}

void TtsCredentialCache::answer(const TtsCredentialRead& read, const SealedTtsTexts& texts)
{
    // `was` refers into m_current, so the comparison must come before the assignment below.
    const VolcCredentials& was = m_current.credentials;
    const VolcCredentials& now = read.credentials;
    const bool same = m_current.state == read.state && m_current.error == read.error && was.appId == now.appId
        && was.accessToken == now.accessToken && was.voiceId == now.voiceId && was.source == now.source
        && was.decryptFailed == now.decryptFailed;
    m_current = read;
    m_answeredTexts = texts;
    deliver();
    if (!same)
        emit changed();
}

void TtsCredentialCache::deliver()
{
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    // A copy, so each queued callback gets this answer even if m_current changes before it runs.
    const TtsCredentialRead read = m_current;
    for (const Waiter& waiter : waiters) {
        QObject* target = waiter.hasContext ? waiter.context.data() : this;
        if (target)
            QMetaObject::invokeMethod(target, [callback = waiter.callback, read] { callback(read); }, Qt::QueuedConnection);
    }
}

} // namespace orvanta::services::tts
