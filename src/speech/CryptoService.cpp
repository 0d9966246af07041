/*
 * Moves secrets between the program's QStrings and the UTF-8 bytes held by SecretStore, and turns
 * its failures into a log line and a readable message. The const methods write, lookup and erase
 * do this work and hand the message to the caller's `error`. store and remove wrap them with a
 * local string and copy it to m_lastError on failure, while fetch reduces lookup to a value or
 * nothing.
 */
#include "speech/CryptoService.h"

#include "core/Logger.h"
#include "platform/secrets/SecretStore.h"

namespace orvanta::services::security {

using platform::SecretStore;

bool CryptoService::store(const QString& key, const QString& value)
{
    QString error;
    if (write(key, value, &error))
        return true;
    m_lastError = error;
    return false;
}

bool CryptoService::write(const QString& key, const QString& value, QString* error,
                          const platform::SecretCancel* cancel) const
{
    // An empty value never reaches SecretStore::store: it goes to erase, so the result and any
    // error text are those of a deletion, and saving "" under a key without an entry succeeds.
    if (value.isEmpty())
        return erase(key, error, cancel);
    QString message;
    int code = 0;
    if (SecretStore::store(key, value.toUtf8(), &message, &code, cancel)) {
        logInfo(QStringLiteral("CryptoService: 已存储凭据 · key=%1").arg(key));
        return true;
    }
    logError(QStringLiteral("CryptoService::store 失败 · key=%1 · 错误码=%2").arg(key).arg(code));
    if (error)
        *error = QStringLiteral("系统密钥环写入失败（错误码 %1：%2）").arg(code).arg(message);
    return false;
}

std::optional<QString> CryptoService::fetch(const QString& key) const
{
    QString value;
    if (lookup(key, value) == LookupStatus::Found)
        return value;
    return std::nullopt;
}

CryptoService::LookupStatus CryptoService::lookup(const QString& key, QString& out, QString* error,
                                                  const platform::SecretCancel* cancel) const
{
    QByteArray value;
    QString message;
    int code = 0;
    // With no default label, the compiler can point out a Status value that is not handled here;
    // Failed leaves the switch for the failure path below.
    switch (SecretStore::lookup(key, &value, &message, &code, cancel)) {
    case SecretStore::Status::Found:
        out = QString::fromUtf8(value);
        return LookupStatus::Found;
    case SecretStore::Status::NotFound:
        return LookupStatus::NotFound;
    case SecretStore::Status::Failed:
        break;
    }
    logWarning(QStringLiteral("CryptoService::fetch 失败 · key=%1 · 错误码=%2").arg(key).arg(code));
    if (error)
        *error = QStringLiteral("系统密钥环读取失败（错误码 %1：%2）").arg(code).arg(message);
    return LookupStatus::Failed;
}

bool CryptoService::remove(const QString& key)
{
    QString error;
    if (erase(key, &error))
        return true;
    m_lastError = error;
    return false;
}

bool CryptoService::erase(const QString& key, QString* error, const platform::SecretCancel* cancel) const
{
    QString message;
    int code = 0;
    if (SecretStore::clear(key, &message, &code, cancel))
        return true;
    logWarning(QStringLiteral("CryptoService::remove 失败 · key=%1 · 错误码=%2").arg(key).arg(code));
    if (error)
        *error = QStringLiteral("系统密钥环删除失败（错误码 %1：%2）").arg(code).arg(message);
    return false;
}

bool CryptoService::isBackendAvailable(const platform::SecretCancel* cancel) const
{
    return SecretStore::isAvailable(nullptr, cancel);
}

} // namespace orvanta::services::security
