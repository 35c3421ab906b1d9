// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops a fuzz target at a broken invariant, naming it with two values that
// help to see why, so that the fuzzer keeps the input as a crash.
[[noreturn]] inline void fuzzFail(
    const char *target, const char *what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "%s: invariant broken: %s (%lld, %lld)\n", target, what, a, b);
    std::abort();
}

// Checks an invariant in a fuzz target that defines kFuzzTarget, its name;
// up to two values may follow the condition.
#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzzFail(kFuzzTarget, #cond __VA_OPT__(, ) __VA_ARGS__);                               \
    } while (false)
