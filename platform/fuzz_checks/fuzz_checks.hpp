#pragma once
// What the fuzzers share: a property that does not hold ends the run, so that libFuzzer keeps the input as a crash.

#include <cstdlib>

namespace fuzz_checks {

inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace fuzz_checks
