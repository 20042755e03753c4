#pragma once
// Finding messages: texts, integers and one-decimal quotients joined into one string.
#include <charconv>
#include <cstdint>
#include <string>

#include "io/str_cat.hpp"

namespace velora_schedule {

// A quotient written with exactly one digit after the point: the exact binary value rounded to
// the nearest tenth, ties to even (what std::to_chars does with a precision).
struct Tenths {
    double value;
};

namespace detail {
// Texts and integers are written as `str_cat` writes them; quotients with their one decimal.
template <class P>
void append_part(std::string& out, const P& p) {
    velora_io::detail::cat_one(out, p);
}
inline void append_part(std::string& out, Tenths t) {
    // The quotients are of 32-bit counts by 60 or 3600, far below 1e9: 16 digits suffice.
    char buf[64];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, t.value, std::chars_format::fixed, 1).ptr);
}
}  // namespace detail

template <class... A>
std::string message(const A&... parts) {
    std::string out;
    (detail::append_part(out, parts), ...);
    return out;
}

// n / divisor as a one-decimal quotient.
inline Tenths per(uint64_t n, double divisor) {
    return Tenths{static_cast<double>(n) / divisor};
}

}  // namespace velora_schedule
