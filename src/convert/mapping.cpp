/*
 * Builds identifiers from a prefix and a zero-padded counter, and turns a duration scan into whole
 * seconds.
 */
#include "convert/mapping.hpp"

#include <algorithm>
#include <charconv>

namespace velora_convert {

Text numbered_id(std::string_view prefix, uint64_t n, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    size_t len = size_t(end - digits);
    char buf[64];
    // Zeros are added only up to `width` digits: n = 1 with width 8 gets seven zeros, while n =
    // 123456789 gets none.
    size_t pad = len < size_t(width) ? size_t(width) - len : 0;
    if (prefix.size() + pad + len > sizeof buf)
        prefix = prefix.substr(0, 16);  // never: fixed prefixes
    char* p = std::copy(prefix.begin(), prefix.end(), buf);
    p = std::fill_n(p, pad, '0');
    p = std::copy(digits, end, p);
    return Text(std::string_view(buf, size_t(p - buf)));
}

std::optional<uint32_t> parse_duration(std::string_view text) noexcept {
    DurationScan d = scan_duration(text);
    if (d.status != DurationScan::Status::Ok) return std::nullopt;
    return static_cast<uint32_t>(d.seconds);
}

}  // namespace velora_convert
