/*
 * Seals and opens small byte arrays with libsodium under one master key kept in SecretStore.
 * Sealing loads the key, creating it if there is none, and writes a fresh nonce and the ciphertext
 * into one blob; opening checks the blob's shape before it asks for the key, and never creates
 * one. Key loading is serialised by a process-wide mutex, and the key lives in a holder that wipes
 * itself.
 */
#include "platform/secrets/Dpapi.h"

#include "platform/secrets/SecretStore.h"

#include <QMutex>
#include <QMutexLocker>

#include <sodium.h>

namespace orvanta::platform {

namespace {

constexpr unsigned char kBlobVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kKeyBytes == 32, "the master key is 32 bytes");

QString masterKeyName() { return QStringLiteral("dpapi/master-key"); }

bool sodiumReady()
{
    // Runs once per process, also when several threads arrive together. sodium_init returns 1 if
    // the library was already initialised, hence >= 0; a failure is remembered and not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The master key while one call uses it; wiped on every way out.
class MasterKey {
public:
    MasterKey() = default;
    // sodium_memzero is used because the compiler may drop a plain memset on memory that is about
    // to die.
    ~MasterKey() { sodium_memzero(m_bytes, sizeof m_bytes); }
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    unsigned char* data() { return m_bytes; }

private:
    unsigned char m_bytes[kKeyBytes] = {};
};

// Overwrites a buffer that held key material.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Wipes the text whether or not it decodes. The length is checked too, since valid base64 of fewer
// than 32 bytes decodes without an error.
bool decodeKey(QByteArray& text, MasterKey& key)
{
    size_t length = 0;
    const int rc = sodium_base642bin(key.data(), kKeyBytes, text.constData(), size_t(text.size()), nullptr,
                                     &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    wipe(text);
    return rc == 0 && length == kKeyBytes;
}

// Serialises the creation of a key within the process.
QMutex& keyMutex()
{
    static QMutex mutex;
    return mutex;
}

// The lock covers lookup, store and read-back; otherwise two threads could both find no key and
// each store its own.
bool loadMasterKey(MasterKey& key, bool create, const SecretCancel* cancel)
{
    QMutexLocker lock(&keyMutex());
    QByteArray text;
    switch (SecretStore::lookup(masterKeyName(), &text, nullptr, nullptr, cancel)) {
    // Failed means the answer is unknown, for example a locked keyring or a cancelled call.
    // Creating a key here could replace one that exists.
    case SecretStore::Status::Failed:
        return false;
    case SecretStore::Status::Found:
        // A damaged item is not replaced: that would orphan every blob sealed with it.
        return decodeKey(text, key);
    case SecretStore::Status::NotFound:
        break;
    }
    if (!create)
        return false;
    {
        // The inner scope wipes the fresh key before the read-back.
        MasterKey fresh;
        randombytes_buf(fresh.data(), kKeyBytes);
        char encoded[sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(encoded, sizeof encoded, fresh.data(), kKeyBytes, sodium_base64_VARIANT_ORIGINAL);
        // The key is stored as base64 because SecretStore rejects values with a NUL byte, which
        // raw random bytes may contain.
        QByteArray value(encoded);
        sodium_memzero(encoded, sizeof encoded);
        const bool stored = SecretStore::store(masterKeyName(), value, nullptr, nullptr, cancel);
        wipe(value);
        if (!stored)
            return false;
    }
    // Read it back: if another process stored its key at the same moment, both use the one
    // that the service kept.
    if (SecretStore::lookup(masterKeyName(), &text, nullptr, nullptr, cancel) != SecretStore::Status::Found)
        return false;
    return decodeKey(text, key);
}

const unsigned char* bytesOf(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

} // namespace

bool dpapiAvailable(const SecretCancel* cancel) { return SecretStore::isAvailable(nullptr, cancel); }

std::optional<QByteArray> dpapiProtect(const QByteArray& data, const QByteArray& entropy, const SecretCancel* cancel)
{
    if (!sodiumReady())
        return std::nullopt;
    MasterKey key;
    if (!loadMasterKey(key, true, cancel))
        return std::nullopt;
    // Sized for the final blob: 10 bytes of data give 1 + 24 + 10 + 16 = 51.
    QByteArray blob(qsizetype(1 + kNonceBytes + size_t(data.size()) + kTagBytes), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kBlobVersion;
    unsigned char* nonce = out + 1;
    // A new random nonce for each blob, so equal data seals differently each time. It is not
    // secret and travels in the blob.
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long sealedLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + kNonceBytes, &sealedLength, bytesOf(data),
                                                   size_t(data.size()), bytesOf(entropy), size_t(entropy.size()),
                                                   nullptr, nonce, key.data())
        != 0)
        return std::nullopt;
    return blob;
}

std::optional<QByteArray> dpapiUnprotect(const QByteArray& blob, const QByteArray& entropy, const SecretCancel* cancel)
{
    if (blob.isEmpty())
        return std::nullopt;
    // The shortest valid blob is 41 bytes, an empty payload. Testing the size first keeps at(0)
    // and the subtractions below in range.
    if (size_t(blob.size()) < 1 + kNonceBytes + kTagBytes || static_cast<unsigned char>(blob.at(0)) != kBlobVersion)
        return std::nullopt;
    if (!sodiumReady())
        return std::nullopt;
    MasterKey key;
    if (!loadMasterKey(key, false, cancel))
        return std::nullopt;
    const unsigned char* in = bytesOf(blob);
    // Ciphertext plus tag: a 51-byte blob leaves 26, of which 10 are plaintext.
    const size_t sealedLength = size_t(blob.size()) - 1 - kNonceBytes;
    QByteArray plain(qsizetype(sealedLength - kTagBytes), Qt::Uninitialized);
    unsigned long long plainLength = 0;
    // The tag is verified over ciphertext and entropy, so a change in either fails here and yields
    // no data.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plainLength,
                                                   nullptr, in + 1 + kNonceBytes, sealedLength, bytesOf(entropy),
                                                   size_t(entropy.size()), in + 1, key.data())
        != 0) {
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(qsizetype(plainLength));
    return plain;
}

} // namespace orvanta::platform
