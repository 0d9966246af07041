#pragma once

// Tests and the page-shots tool drive the program's keyring worker (SecretCache) with these when
// they need its answer before they go on. Header only: for code that links the speech library.

#include "speech/SecretCache.h"

#include <QStringList>
#include <QTest>

namespace orvanta::test {

// Writes through the worker, as the program does, and returns once it is written (or failed);
// an empty value removes the secret.
inline bool storeSecret(const QString& key, const QString& value, int timeoutMs = 30000)
{
    bool done = false;
    bool ok = false;
    QObject context;
    services::security::SecretCache::instance().store(key, value, &context, [&done, &ok](bool result, const QString&) {
        ok = result;
        done = true;
    });
    return QTest::qWaitFor([&done] { return done; }, timeoutMs) && ok;
}

// Reads the keys afresh through the worker and returns once all have answered.
inline bool readSecrets(const QStringList& keys, int timeoutMs = 30000)
{
    bool done = false;
    QObject context;
    services::security::SecretCache::instance().fetchAll(keys, &context, [&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, timeoutMs);
}

} // namespace orvanta::test
