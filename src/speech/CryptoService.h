#pragma once

namespace orvanta::services::security {

// The program's cloud secrets live in the desktop's Secret Service, one item per key, and
// nowhere else. One process-wide instance: Singleton<CryptoService>::instance().
// Callable from any thread; each call is a synchronous D-Bus round trip.
class CryptoService {
public:
    CryptoService() = default;
    CryptoService(const CryptoService&) = delete;
    CryptoService& operator=(const CryptoService&) = delete;

    // True when the Secret Service answers a read of the probe entry "__probe__" (found or
    // not found); false on any other error. Writes and logs nothing.
    bool isBackendAvailable() const;
};

} // namespace orvanta::services::security
