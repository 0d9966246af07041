#pragma once

#include <QByteArray>

#include <optional>

namespace orvanta::platform {

class SecretCancel;

// Protection of small secrets for the current user. The bytes are sealed with
// XChaCha20-Poly1305 under a random 32-byte per-user master key that lives only in the
// Secret Service (item "Orvanta:orvanta/dpapi/master-key", or "Orvanta-Dev:orvanta/…" in
// development mode); the caller's entropy is the associated data, so the same entropy is needed to open the blob again.
// Blob layout: version byte 1, 24-byte nonce, ciphertext with its 16-byte tag.
//
// Callable from any thread. Each call asks the Secret Service for the key (a synchronous
// D-Bus round trip, given up when `cancel` is raised); the key is wiped from memory as soon as
// the call is done.

// Whether the Secret Service that keeps the master key can be reached (SecretStore::isAvailable:
// the master key itself is not fetched).
bool dpapiAvailable(const SecretCancel* cancel = nullptr);

// Seals `data` (an empty array too). Creates the master key on first use. Nothing on failure.
std::optional<QByteArray> dpapiProtect(const QByteArray& data, const QByteArray& entropy,
                                       const SecretCancel* cancel = nullptr);

// Opens a blob made by dpapiProtect with the same entropy. An empty blob returns nothing
// without asking the Secret Service; a wrong entropy, another user's key or a damaged blob
// returns nothing. Never creates a master key.
std::optional<QByteArray> dpapiUnprotect(const QByteArray& blob, const QByteArray& entropy,
                                         const SecretCancel* cancel = nullptr);

} // namespace orvanta::platform
