#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct _GCancellable; // GLib's GCancellable

namespace orvanta::platform {

// Small secrets of this user in the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret. Each secret is one item of the default collection whose attribute "target" is
// "Orvanta:orvanta/<key>" ("Orvanta-Dev:orvanta/<key>" in development mode). There is no fallback: when the service cannot be reached the calls
// fail and the secret is not kept anywhere else.
//
// Without a session bus (sessionBusConfigured() false) every call fails at once without
// touching D-Bus, so nothing autolaunches a bus or a keyring daemon.
//
// Every call is a synchronous D-Bus round trip (a locked collection may wait for the user's
// unlock prompt). Thread-safe: callable from any thread. A call given a SecretCancel returns as
// a failure as soon as another thread cancels it, whether or not the service ever answers.
class SecretCancel {
public:
    SecretCancel();
    ~SecretCancel();
    SecretCancel(const SecretCancel&) = delete;
    SecretCancel& operator=(const SecretCancel&) = delete;

    // Any thread; a call that has not started yet fails at once.
    void cancel();
    bool isCancelled() const;

private:
    friend class SecretStore;
    void* m_cancellable; // GCancellable, kept out of this header
};

class SecretStore {
public:
    enum class Status { Found, NotFound, Failed };

    // Whether the service answers and can keep a secret: a read of the probe entry "__probe__"
    // that is found or not found, and a default collection that exists. Reads no real secret
    // and unlocks nothing, so a locked collection raises no unlock prompt.
    static bool isAvailable(QString* error = nullptr, const SecretCancel* cancel = nullptr);

    // "Orvanta:orvanta/" ("Orvanta-Dev:orvanta/" in development mode) followed by the key exactly
    // as given.
    static QString targetFor(const QString& key);

    // On failure `error` receives the service's text and `code` its error code (GLib's code
    // within the error's domain; -1 for a failure found before asking the service).

    // Stores (or replaces) the secret. `value` is UTF-8 text without NUL bytes.
    static bool store(const QString& key, const QByteArray& value, QString* error = nullptr, int* code = nullptr,
                      const SecretCancel* cancel = nullptr);

    // Reads the secret into `value` (assigned only on Found). Failed means the service did not
    // answer or refused.
    static Status lookup(const QString& key, QByteArray* value, QString* error = nullptr, int* code = nullptr,
                         const SecretCancel* cancel = nullptr);

    // Removes the secret; true also when there was none.
    static bool clear(const QString& key, QString* error = nullptr, int* code = nullptr,
                      const SecretCancel* cancel = nullptr);

private:
    SecretStore() = delete;
    static _GCancellable* cancellableOf(const SecretCancel* cancel);
};

} // namespace orvanta::platform
