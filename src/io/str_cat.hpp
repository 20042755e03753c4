#pragma once
// Builds a message from texts and integers in one string (the standard library of the toolchain
// has no std::format).
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace velora_io {

namespace detail {
inline void cat_one(std::string& out, std::string_view s) {
    out.append(s);
}
inline void cat_one(std::string& out, const char* s) {
    out.append(s);
}
inline void cat_one(std::string& out, const std::string& s) {
    out.append(s);
}
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void cat_one(std::string& out, I v) {
    char buf[24];
    // Widened so that 8-bit values are written as numbers, not characters.
    if constexpr (std::is_signed_v<I>)
        out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v)).ptr);
    else
        out.append(buf,
                   std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(v)).ptr);
}
}  // namespace detail

template <class... A>
std::string str_cat(const A&... parts) {
    std::string out;
    (detail::cat_one(out, parts), ...);
    return out;
}

}  // namespace velora_io
