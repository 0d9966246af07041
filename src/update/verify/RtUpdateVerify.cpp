/*
 * Decides whether a file on disk matches a signature text and a public key text, and reports the
 * outcome as a status code. The exported function goes from cheap to costly: arguments, library
 * start-up, key text, signature text, key id, algorithm, and only then the file, so unusable texts
 * never cost a read. The first failing step sets the code. Parsed lines point into the caller's
 * strings instead of copying them, so those strings must stay unchanged until the call returns.
 */
#include "RtUpdateVerify.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads the minisign public-key and signature texts and checks a prehashed signature with
// libsodium: BLAKE2b-512 of the file, Ed25519 over that hash, and the global Ed25519 signature
// over the file signature followed by the trusted comment.

namespace
{

constexpr size_t kKeyIdBytes = 8;
// The file is hashed in pieces of this size, so memory use does not grow with the file.
constexpr size_t kChunkBytes = 262144;
constexpr size_t kMaxLines = 4;
constexpr size_t kMaxLineBytes = 4096;

// A view into the source text, not NUL-terminated at `length`; use it only with the length.
struct Line {
    const char* text = nullptr;
    size_t length = 0;
};

// Decodes each sequence strictly. Example: E2 82 AC gives 0x02, then 0x82, then 0x20AC, which is
// at least 0x800 and passes; C0 80 decodes to 0, below the two-byte minimum 0x80, and fails.
bool isValidUtf8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        size_t extra = 0;
        unsigned int codePoint = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        for (size_t i = 1; i <= extra; ++i) {
            // The terminating NUL fails this test too, so a sequence cut off at the end of the
            // text never leads to a read past it.
            if ((p[i] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        // Smallest code point for each count of continuation bytes; a lower value is an overlong
        // form. Entry 0 is not reached, as ASCII bytes have already been skipped.
        static const unsigned int minimum[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < minimum[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// Splits `text` at LF into at most kMaxLines lines, each without its CR; a trailing line
// break ends the last line. Returns the line count, or 0 for more lines or an overlong one.
size_t splitLines(const char* text, Line* lines)
{
    size_t count = 0;
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t raw = end ? size_t(end - p) : std::strlen(p);
        size_t length = raw;
        if (length > 0 && p[length - 1] == '\r')
            --length;
        // Tested before the store below, so a fifth line cannot write past the array.
        if (count == kMaxLines || length > kMaxLineBytes)
            return 0;
        lines[count++] = {p, length};
        // Steps by `raw`, which still counts the CR. Example: "a\r\nb" has raw 2 and length 1, and
        // p moves on by 3 to "b".
        p += raw + (end ? 1 : 0);
    }
    // An empty text also gives 0, so callers can treat 0 as unusable in every case.
    return count;
}

bool startsWith(const Line& line, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return line.length >= n && std::memcmp(line.text, prefix, n) == 0;
}

// Base64 of exactly `size` bytes, nothing else on the line.
bool decodeExact(const Line& line, unsigned char* out, size_t size)
{
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, line.text, line.length, nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Given an end pointer, libsodium succeeds even when it stops early at a foreign character, so
    // the end has to be compared here.
    return decoded == size && end == line.text + line.length;
}

// Holds byte arrays only, so it has no padding and its 2 + 8 + 32 = 42 bytes match the decoded key
// line. parsePublicKey copies over it whole; keep the order and types of the fields.
struct PublicKey {
    unsigned char algorithm[2];
    unsigned char keyId[kKeyIdBytes];
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// Filled field by field, unlike PublicKey, because trustedComment is a view into the signature
// text.
struct Signature {
    unsigned char algorithm[2];
    unsigned char keyId[kKeyIdBytes];
    unsigned char signature[crypto_sign_BYTES];
    Line trustedComment;
    unsigned char globalSignature[crypto_sign_BYTES];
};

bool parsePublicKey(const char* text, PublicKey* out)
{
    Line lines[kMaxLines];
    const size_t count = splitLines(text, lines);
    if (count == 0)
        return false;
    const size_t keyLine = startsWith(lines[0], "untrusted comment:") ? 1 : 0;
    if (keyLine >= count)
        return false;
    unsigned char raw[sizeof(PublicKey)];
    if (!decodeExact(lines[keyLine], raw, sizeof raw))
        return false;
    std::memcpy(out, raw, sizeof raw);
    return out->algorithm[0] == 'E' && out->algorithm[1] == 'd';
}

bool parseSignature(const char* text, Signature* out)
{
    static const char kTrusted[] = "trusted comment: ";
    Line lines[kMaxLines];
    if (splitLines(text, lines) != 4 || !startsWith(lines[0], "untrusted comment:") || !startsWith(lines[2], kTrusted))
        return false;
    unsigned char raw[2 + kKeyIdBytes + crypto_sign_BYTES];
    if (!decodeExact(lines[1], raw, sizeof raw) || !decodeExact(lines[3], out->globalSignature, crypto_sign_BYTES))
        return false;
    std::memcpy(out->algorithm, raw, 2);
    std::memcpy(out->keyId, raw + 2, kKeyIdBytes);
    std::memcpy(out->signature, raw + 2 + kKeyIdBytes, crypto_sign_BYTES);
    // Both forms parse here; the exported function turns 'd' away only after comparing key ids. A
    // legacy signature by another key therefore gives 4, one by the same key 3.
    if (out->algorithm[0] != 'E' || (out->algorithm[1] != 'd' && out->algorithm[1] != 'D'))
        return false;
    // sizeof counts the NUL: 18 - 1 = 17. The startsWith check above ensures that the line is at
    // least this long, so the subtraction below cannot wrap.
    const size_t prefix = sizeof kTrusted - 1;
    out->trustedComment = {lines[2].text + prefix, lines[2].length - prefix};
    return true;
}

// 0 when the BLAKE2b-512 of the file verifies, 1 when it does not, 5 when the file can't be read.
int verifyStream(const char* filePath, const PublicKey& key, const Signature& signature)
{
    std::FILE* file = std::fopen(filePath, "rb");
    if (!file)
        return 5;
    auto* buffer = static_cast<unsigned char*>(std::malloc(kChunkBytes));
    if (!buffer) {
        std::fclose(file);
        return 5;
    }
    crypto_generichash_state state;
    // The output length is part of a BLAKE2b hash, so it must equal the length passed to the final
    // call.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    int result = 0;
    for (;;) {
        const size_t n = std::fread(buffer, 1, kChunkBytes, file);
        if (n > 0)
            crypto_generichash_update(&state, buffer, n);
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // exactly 524288 bytes takes two full reads and a third that returns 0.
        if (n < kChunkBytes) {
            if (std::ferror(file))
                result = 5;
            break;
        }
    }
    std::free(buffer);
    std::fclose(file);
    if (result != 0)
        return result;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    if (crypto_sign_verify_detached(signature.signature, hash, sizeof hash, key.key) != 0)
        return 1;

    // The global signature covers the 64 raw signature bytes and then the comment without its
    // prefix: a 30-byte comment makes 94 bytes. Both signatures must verify for a result of 0.
    const size_t signedLength = crypto_sign_BYTES + signature.trustedComment.length;
    auto* globalMessage = static_cast<unsigned char*>(std::malloc(signedLength));
    if (!globalMessage)
        return 1;
    std::memcpy(globalMessage, signature.signature, crypto_sign_BYTES);
    std::memcpy(globalMessage + crypto_sign_BYTES, signature.trustedComment.text, signature.trustedComment.length);
    const int global = crypto_sign_verify_detached(signature.globalSignature, globalMessage, signedLength, key.key);
    std::free(globalMessage);
    return global == 0 ? 0 : 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int rt_update_verify_file(
    const char* publicKeyText, const char* signatureText, const char* filePath)
{
    if (!publicKeyText || !signatureText || !filePath || !isValidUtf8(publicKeyText) || !isValidUtf8(signatureText)
        || !isValidUtf8(filePath))
        return 6;
    // A return of 1 means the library was already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        return 1;
    PublicKey key;
    if (!parsePublicKey(publicKeyText, &key))
        return 2;
    Signature signature;
    if (!parseSignature(signatureText, &signature))
        return 3;
    if (std::memcmp(signature.keyId, key.keyId, kKeyIdBytes) != 0)
        return 4;
    if (signature.algorithm[1] != 'D')
        return 3;
    return verifyStream(filePath, key, signature);
}
