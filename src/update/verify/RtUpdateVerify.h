#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Checks a prehashed minisign signature of the file at `filePath`.
// All three arguments are NUL-terminated UTF-8. Returns 0 valid, 1 bad signature, 2 unusable
// public key, 3 unusable or legacy signature text, 4 signed by another key, 5 file unreadable,
// 6 an argument missing or not UTF-8. Keeps no state; callable from any thread.
int rt_update_verify_file(const char* publicKeyText, const char* signatureText, const char* filePath);

#ifdef __cplusplus
}
#endif
