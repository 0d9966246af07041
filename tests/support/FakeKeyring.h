#pragma once

// A credential store for SecretCache that answers as each test says: a value, nothing, a
// failure, or silence (a call that waits until the cache gives it up, or, "deaf", even past
// that until release()). Header only: for tests that link the speech library.

#include "platform/secrets/SecretStore.h"
#include "speech/SecretCache.h"

#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <memory>

namespace orvanta::test {

class FakeKeyring : public services::security::KeyringBackend {
public:
    enum class Answer { Found, NotFound, Failed, Silent };

    struct State {
        QMutex mutex;
        QHash<QString, Answer> answers; // unlisted keys: NotFound
        QHash<QString, QString> values;
        std::atomic<bool> available { true };
        std::atomic<bool> silentAvailability { false };
        std::atomic<bool> writeFails { false };
        std::atomic<bool> silentWrites { false };
        std::atomic<bool> deaf { false }; // a silent call ignores its cancellation
        std::atomic<bool> released { false };
        std::atomic<int> returned { 0 }; // lookups that have come back
        QStringList asked; // every lookup, in order
        QStringList written; // "key=value" of every write that was made

        void set(const QString& key, Answer answer, const QString& value = QString())
        {
            QMutexLocker lock(&mutex);
            answers.insert(key, answer);
            values.insert(key, value);
        }
        QStringList askedKeys()
        {
            QMutexLocker lock(&mutex);
            return asked;
        }
        QStringList writtenValues()
        {
            QMutexLocker lock(&mutex);
            return written;
        }
    };

    explicit FakeKeyring(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    services::security::CryptoService::LookupStatus lookup(const QString& key, QString& out, QString* error,
                                                           const platform::SecretCancel& cancel) override
    {
        using Status = services::security::CryptoService::LookupStatus;
        const auto count = qScopeGuard([this] { ++m_state->returned; });
        Answer answer;
        {
            QMutexLocker lock(&m_state->mutex);
            m_state->asked << key;
            answer = m_state->answers.value(key, Answer::NotFound);
            if (answer == Answer::Found)
                out = m_state->values.value(key);
        }
        switch (answer) {
        case Answer::Found:
            return Status::Found;
        case Answer::NotFound:
            return Status::NotFound;
        case Answer::Failed:
            if (error)
                *error = QStringLiteral("系统密钥环读取失败（错误码 2：locked）");
            return Status::Failed;
        case Answer::Silent:
            waitOut(cancel);
            if (error)
                *error = QStringLiteral("cancelled");
            return Status::Failed;
        }
        return Status::Failed;
    }

    bool write(const QString& key, const QString& value, QString* error, const platform::SecretCancel& cancel) override
    {
        bool fails = m_state->writeFails;
        if (m_state->silentWrites) {
            waitOut(cancel);
            fails = true;
        }
        if (fails) {
            if (error)
                *error = QStringLiteral("系统密钥环写入失败（错误码 2：locked）");
            return false;
        }
        QMutexLocker lock(&m_state->mutex);
        m_state->written << key + QLatin1Char('=') + value;
        if (value.isEmpty()) {
            m_state->answers.insert(key, Answer::NotFound);
            m_state->values.remove(key);
        } else {
            m_state->answers.insert(key, Answer::Found);
            m_state->values.insert(key, value);
        }
        return true;
    }

    bool available(const platform::SecretCancel& cancel) override
    {
        if (m_state->silentAvailability) {
            waitOut(cancel);
            return false;
        }
        return m_state->available;
    }

private:
    // A test fake: looks at the token every few milliseconds.
    void waitOut(const platform::SecretCancel& cancel)
    {
        while (!m_state->released && (m_state->deaf || !cancel.isCancelled()))
            QThread::msleep(5);
    }

    std::shared_ptr<State> m_state;
};

// Puts a FakeKeyring under the process-wide cache and gives back its state.
inline std::shared_ptr<FakeKeyring::State> installFakeKeyring()
{
    auto state = std::make_shared<FakeKeyring::State>();
    services::security::SecretCache::instance().setBackend(std::make_unique<FakeKeyring>(state));
    return state;
}

} // namespace orvanta::test

Q_DECLARE_METATYPE(orvanta::test::FakeKeyring::Answer)
