#pragma once
// Decimal number texts to 64-bit floats, the same way whatever the process's locale: the one
// routine behind every reader that takes floats from text (JSON, CSV documents, schedules).
#include <cstdint>
#include <string_view>

namespace velora_core {

// The double nearest to a decimal text: an optional '+' or '-', digits with an optional '.' and
// fraction (at least one digit in all), then an optional exponent ('e' or 'E', an optional sign,
// digits). A value too large for a double is the infinity of its sign and one too small the zero
// of its sign, as Python's float() gives them. False, with `out` unchanged, for any other text:
// the words inf and nan included, which readers that take them spell out themselves.
bool parse_decimal(std::string_view text, double& out) noexcept;

// m * 10^e as the nearest double when one rounding gives it: m at most 2^53 and |e| at most 22,
// so both factors are exact and the single multiplication or division rounds correctly (in
// round-to-nearest, the default mode). False otherwise: the caller then uses a full conversion.
inline bool exact_decimal(uint64_t m, int64_t e, double& out) noexcept {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (m > (uint64_t(1) << 53) || e < -22 || e > 22) return false;
    double d = static_cast<double>(m);
    out = e < 0 ? d / kPow10[-e] : d * kPow10[e];
    return true;
}

}  // namespace velora_core
