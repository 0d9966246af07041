#include "speech/CryptoService.h"

#include "platform/SecretStore.h"

namespace orvanta::services::security {

bool CryptoService::isBackendAvailable() const
{
    using platform::SecretStore;
    return SecretStore::lookup(QStringLiteral("__probe__"), nullptr) != SecretStore::Status::Failed;
}

} // namespace orvanta::services::security
