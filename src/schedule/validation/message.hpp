#pragma once
// Finding messages: texts, integers and one-decimal quotients joined into one string.
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace velora_schedule {

// A quotient written with exactly one digit after the point: the exact binary value rounded to
// the nearest tenth, ties to even (what std::to_chars does with a precision).
struct Tenths {
    double value;
};

namespace detail {
inline void append_part(std::string& out, std::string_view s) {
    out.append(s);
}
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void append_part(std::string& out, I v) {
    char buf[24];
    if constexpr (std::is_signed_v<I>)
        out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v)).ptr);
    else
        out.append(buf,
                   std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(v)).ptr);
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
