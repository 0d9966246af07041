#include "speech/CryptoService.h"

#include "core/Logger.h"
#include "platform/secrets/SecretStore.h"

namespace orvanta::services::security {

using platform::SecretStore;

namespace {

// Whether the Secret Service can be used at all; the one place that decides it.
bool backendReachable()
{
    return SecretStore::isAvailable();
}

} // namespace

bool CryptoService::store(const QString& key, const QString& value)
{
    if (value.isEmpty())
        return remove(key);
    QString message;
    int code = 0;
    if (SecretStore::store(key, value.toUtf8(), &message, &code)) {
        logInfo(QStringLiteral("CryptoService: 已存储凭据 · key=%1").arg(key));
        return true;
    }
    logError(QStringLiteral("CryptoService::store 失败 · key=%1 · 错误码=%2").arg(key).arg(code));
    m_lastError = QStringLiteral("系统密钥环写入失败（错误码 %1：%2）").arg(code).arg(message);
    return false;
}

std::optional<QString> CryptoService::fetch(const QString& key) const
{
    QString value;
    if (lookup(key, value) == LookupStatus::Found)
        return value;
    return std::nullopt;
}

CryptoService::LookupStatus CryptoService::lookup(const QString& key, QString& out, QString* error) const
{
    QByteArray value;
    QString message;
    int code = 0;
    switch (SecretStore::lookup(key, &value, &message, &code)) {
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
    QString message;
    int code = 0;
    if (SecretStore::clear(key, &message, &code))
        return true;
    logWarning(QStringLiteral("CryptoService::remove 失败 · key=%1 · 错误码=%2").arg(key).arg(code));
    m_lastError = QStringLiteral("系统密钥环删除失败（错误码 %1：%2）").arg(code).arg(message);
    return false;
}

bool CryptoService::isBackendAvailable() const
{
    return backendReachable();
}

} // namespace orvanta::services::security
