#pragma once

#include <QString>

namespace orvanta::services::asr
{

// The short text shown to the user for a raw recognition error of any recogniser (file,
// flash, streaming) or of the connection test: the first matching rule's advice followed by
// the scrubbed raw text in full-width parentheses, or "语音识别出错：" and the raw text when no
// rule matches. Secrets are masked in both parts. Translation context "AsrReadiness".
// Thread-safe; keeps no state.
QString friendlyAsrError(const QString& text);

} // namespace orvanta::services::asr
