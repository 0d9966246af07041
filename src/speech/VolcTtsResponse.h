#pragma once

#include "speech/TtsText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace orvanta::services::tts {

// What went wrong with a synthesis call.
enum class TtsErrorKind {
    None = 0,
    CredentialsMissing = 1,
    AuthFailed = 2,
    RateLimited = 3,
    Network = 4,
    InvalidRequest = 5,
    ServerError = 6,
    BadAudio = 7,
};

// The reason code callers log and report ("tts_auth_failed", …); empty for None.
QString ttsErrorReason(TtsErrorKind kind);

// The verdict on one reply of the synthesis service.
struct ResponseVerdict {
    TtsErrorKind kind = TtsErrorKind::None;
    bool retryable = false;
    int code = 0; // the body's "code", 0 when absent
    QString message; // Chinese, for failures
    QByteArray audio; // the decoded WAV of a successful reply
    QList<TtsWord> words; // word timings of a successful reply
};

// Classifies a reply by the Qt network error number, the HTTP status (0: no HTTP reply) and
// the body.
ResponseVerdict classifyVolcResponse(int networkError, int httpStatus, const QByteArray& body);

// The word timings in a reply's "addition" object ("frontend", an object or JSON text); empty
// when any word is malformed or overlaps the one before by more than 1 ms.
QList<TtsWord> parseFrontendWords(const QJsonObject& addition);

} // namespace orvanta::services::tts
