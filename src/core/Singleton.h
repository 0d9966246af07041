#pragma once

namespace orvanta {

// One process-wide instance of T, created on first use (thread-safe) and destroyed at exit
// in the reverse order of construction.
template <typename T>
class Singleton {
public:
    static T& instance()
    {
        static T object;
        return object;
    }

    Singleton() = delete;
};

} // namespace orvanta
