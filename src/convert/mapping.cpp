#include "convert/mapping.hpp"

#include <algorithm>
#include <charconv>

namespace velora_convert {

Text numbered_id(std::string_view prefix, uint64_t n, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    size_t len = size_t(end - digits);
    char buf[64];
    size_t pad = len < size_t(width) ? size_t(width) - len : 0;
    if (prefix.size() + pad + len > sizeof buf)
        prefix = prefix.substr(0, 16);  // never: fixed prefixes
    char* p = std::copy(prefix.begin(), prefix.end(), buf);
    p = std::fill_n(p, pad, '0');
    p = std::copy(digits, end, p);
    return Text(std::string_view(buf, size_t(p - buf)));
}

DurationScan scan_duration(std::string_view text) noexcept {
    using S = DurationScan::Status;
    if (text.size() < 2 || text[0] != 'P' || text[1] != 'T') return {S::Malformed, 0};
    uint64_t total = 0;
    bool too_large = false;
    // The digits collected since the last unit letter, as a value capped just above 32 bits so
    // that it cannot wrap; `ndigits` tells "no digits" from zero.
    uint64_t number = 0;
    size_t ndigits = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + uint64_t(c - '0');
            if (number > UINT32_MAX) number = uint64_t(UINT32_MAX) + 1;
            ++ndigits;
            continue;
        }
        if (ndigits == 0) return {S::Malformed, 0};
        uint64_t unit = c == 'H' ? 3600 : c == 'M' ? 60 : c == 'S' ? 1 : 0;
        if (unit == 0) return {S::Malformed, 0};
        if (number > UINT32_MAX) too_large = true;
        // Both factors are at most 2^32, so the product and the running total stay far below 2^64
        // until the total is capped.
        total += number * unit;
        if (total > UINT32_MAX) {
            too_large = true;
            total = uint64_t(UINT32_MAX) + 1;
        }
        number = 0;
        ndigits = 0;
    }
    if (too_large) return {S::TooLarge, 0};
    return {S::Ok, total};
}

std::optional<uint32_t> parse_duration(std::string_view text) noexcept {
    DurationScan d = scan_duration(text);
    if (d.status != DurationScan::Status::Ok) return std::nullopt;
    return static_cast<uint32_t>(d.seconds);
}

}  // namespace velora_convert
