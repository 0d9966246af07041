#pragma once

#include <QString>
#include <QStringList>

namespace orvanta::services::asr
{

// Masks credentials in a text before it is logged or shown: tokens, AccessKey ids, AppKeys,
// bearer credentials, "sk-" API keys and URL signatures. Each secret keeps its context and
// becomes maskSecret(secret). Text without a match comes back unchanged; scrubbing twice gives
// the same text as scrubbing once. Thread-safe.
QString scrubSensitivePatterns(QString text);

// "%1***(%2)": the first four characters of `secret` when it is longer than 7 characters
// (nothing otherwise), three asterisks, then its length in UTF-16 units.
QString maskSecret(const QString& secret);

// Replaces every occurrence (case-sensitive) of each secret at least 6 characters long by
// maskSecret(secret), in the given order, then applies scrubSensitivePatterns. For error texts
// of an operation that knows its own credentials.
QString maskKnownSecrets(QString text, const QStringList& secrets);

} // namespace orvanta::services::asr
