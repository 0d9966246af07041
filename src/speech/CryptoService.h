#pragma once

#include <QString>

#include <optional>

namespace orvanta::platform {
class SecretCancel;
}

namespace orvanta::services::security {

// The program's cloud secrets (access keys and API keys) live in the desktop's Secret Service,
// one item per key whose attribute "target" is "Orvanta:orvanta/<key>" ("Orvanta-Dev:…" in
// development mode), and nowhere else: when the service cannot be reached the calls fail and
// nothing falls back to a file.
// One process-wide instance: Singleton<CryptoService>::instance().
//
// Each call is a synchronous D-Bus round trip, which a silent service holds for as long as
// D-Bus lets it: the GUI reaches the store only through SecretCache, which makes these calls on
// its worker thread under a deadline (the `cancel` token). lookup, write, erase, fetch and
// isBackendAvailable may run on any thread; store and remove write lastError and belong to one
// thread. Log lines name the key, never the value.
class CryptoService {
public:
    enum class LookupStatus { Found = 0, NotFound = 1, Failed = 2 };

    CryptoService() = default;
    CryptoService(const CryptoService&) = delete;
    CryptoService& operator=(const CryptoService&) = delete;

    // Writes the secret; an empty value removes the key instead (the result of remove()).
    // On failure lastError() describes it.
    bool store(const QString& key, const QString& value);

    // The stored value (possibly empty) when lookup() finds it; nothing when the key is absent
    // or cannot be read.
    std::optional<QString> fetch(const QString& key) const;

    // Reads the secret; `out` is assigned only on Found. A missing key is not an error and is
    // not logged; any other failure is logged as a warning and, when `error` is given, described
    // in it ("系统密钥环读取失败（错误码 %1：%2）" with the service's code and text).
    LookupStatus lookup(const QString& key, QString& out, QString* error = nullptr,
                        const platform::SecretCancel* cancel = nullptr) const;

    // store() and remove() without lastError: the failure text goes to `error`.
    bool write(const QString& key, const QString& value, QString* error,
               const platform::SecretCancel* cancel = nullptr) const;
    bool erase(const QString& key, QString* error, const platform::SecretCancel* cancel = nullptr) const;

    // Deletes the secret; true also when there was none. On failure lastError() describes it.
    bool remove(const QString& key);

    // True when the Secret Service answers a read of the probe entry "__probe__" (found or not
    // found); false on any other error. Writes and logs nothing.
    bool isBackendAvailable(const platform::SecretCancel* cancel = nullptr) const;

    // The key unchanged: the prefix belongs only to the item's target.
    static QString prefixedKey(const QString& key) { return key; }

    // Text of the last failed store() or remove(); a later success does not clear it.
    QString lastError() const { return m_lastError; }

private:
    QString m_lastError;
};

} // namespace orvanta::services::security
