// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace quorvel::bench {

// Small helpers for writing the machine-readable results by hand.
class JsonText {
public:
    static std::string quote(std::string_view text);
    // A number with fixed decimals, or null when it is not finite.
    static std::string number(double value, int decimals = 4);
};

} // namespace quorvel::bench
