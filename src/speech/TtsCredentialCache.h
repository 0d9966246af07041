#pragma once

#include "speech/SecretCache.h"
#include "speech/TtsCredentialStore.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace orvanta::services::tts {

// What the GUI knows of the synthesis credentials. Checking: the sealed values are being opened;
// Failed: the keyring did not answer or could not be read (the credentials then count as
// missing, and nothing stored is changed); Found: `credentials` holds what resolve() gives.
struct TtsCredentialRead {
    security::SecretState state = security::SecretState::Checking;
    VolcCredentials credentials;
    QString error;
};

// The synthesis credentials opened on the keyring's worker (SecretCache), so that nothing on
// the GUI thread waits on the keyring: the sealed values are read from "config.ini" here and
// opened there, one read at a time. The answer is kept for the texts it was opened from; a save
// or clear made here, or texts changed since, read again. Without stored values the
// environment's credentials are the answer at once. GUI thread only; one process-wide instance.
class TtsCredentialCache : public QObject {
    Q_OBJECT
public:
    using ReadCallback = std::function<void(const TtsCredentialRead&)>;
    using SaveCallback = std::function<void(bool ok, const QString& error)>;

    static TtsCredentialCache& instance();

    explicit TtsCredentialCache(security::SecretCache& keyring, QObject* parent = nullptr);

    // What is known now; never asks.
    TtsCredentialRead current() const { return m_current; }
    // Reads again unless the stored texts are those of a Found answer or a read is pending;
    // without stored texts, takes the environment's at once.
    void refresh();
    // The answer for the stored texts, after a read when refresh() needs one; on a turn of its own
    // in `context`'s thread, not at all once `context` is gone.
    void fetch(QObject* context, ReadCallback callback);
    // Seals and stores one value on the worker (an empty value removes the field at once), then
    // reads again and calls back.
    void saveField(TtsCredentialStore::Field field, const QString& value, QObject* context, SaveCallback callback);

signals:
    // current() changed (not emitted for the same answer again).
    void changed();

private:
    void answer(const TtsCredentialRead& read, const SealedTtsTexts& texts);
    void deliver();

    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        ReadCallback callback;
    };

    security::SecretCache& m_keyring;
    TtsCredentialRead m_current;
    std::optional<SealedTtsTexts> m_answeredTexts; // what m_current was opened from
    bool m_pending = false;
    QList<Waiter> m_waiters;
};

} // namespace orvanta::services::tts
