// Waiting in tests that watch other threads work: a plain sleep, and a bounded wait for a
// condition that polls it. Test code only; any thread may call.
#pragma once

#include <chrono>
#include <thread>

namespace trimel_test {

inline void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until cond() holds, at most limitMs; returns cond().
template <typename Cond>
bool WaitFor(Cond cond, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!cond() && std::chrono::steady_clock::now() < end) Sleep(2);
    return cond();
}

}  // namespace trimel_test
