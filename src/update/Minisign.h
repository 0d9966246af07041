#pragma once

#include <QString>

namespace orvanta::minisign
{

// Outcome of a package signature check; the codes are those of rt_update_verify_file.
enum class Result : int {
    Ok = 0,
    BadSignature = 1,
    BadPublicKey = 2,
    BadSignatureText = 3,
    KeyIdMismatch = 4,
    FileUnreadable = 5,
};

// Checks the prehashed minisign signature of the file at `path`. Codes the check should never
// give (an argument it refused, anything outside 0..5) read as BadSignatureText.
Result verifyFile(const QString& publicKeyText, const QString& signatureText, const QString& path);

// The message for the user; empty for Ok and for values outside 1..5.
QString describe(Result result);

} // namespace orvanta::minisign
