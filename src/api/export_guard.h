// Exception barrier of the exported functions: nothing may cross the C interface, so every
// export runs its body through CallGuarded and turns any exception into its failure code.
// Any thread may call.
#pragma once

#include <utility>

namespace trimel {

template <typename Fn>
int CallGuarded(int failure, Fn &&body) noexcept {
    try {
        return std::forward<Fn>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace trimel
