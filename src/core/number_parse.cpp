#include "core/number_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velora_core {

namespace {

// The decimal exponent of the first significant digit of a well-formed decimal text (sign
// removed) that from_chars found out of range: above zero it is too large for a double,
// otherwise too small. Exponent digits are capped, as only their order of magnitude matters.
long long magnitude(std::string_view s) noexcept {
    size_t i = 0;
    long long int_digits = 0, frac_zeros = 0;
    bool nonzero = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (s[i] != '0') nonzero = true;
        if (nonzero) ++int_digits;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (s[i] != '0') nonzero = true;
            if (!nonzero) ++frac_zeros;
        }
    }
    long long exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
        for (; i < s.size(); ++i) exp = std::min<long long>(exp * 10 + (s[i] - '0'), 1'000'000'000);
        if (neg) exp = -exp;
    }
    return (int_digits > 0 ? int_digits : -frac_zeros) + exp;
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

bool parse_decimal(std::string_view text, double& out) noexcept {
    bool neg = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    // The grammar first (from_chars alone would also take inf, nan and their "(...)" forms),
    // gathering the first 19 digits as one integer (no overflow) for the exact path.
    size_t i = 0, digits = 0;
    uint64_t mant = 0;
    int64_t exp10 = 0;
    auto digit = [&](char c) {
        if (++digits <= 19) mant = mant * 10 + uint64_t(c - '0');
    };
    while (i < body.size() && is_digit(body[i])) digit(body[i++]);
    if (i < body.size() && body[i] == '.') {
        for (++i; i < body.size() && is_digit(body[i]); ++i) {
            digit(body[i]);
            --exp10;
        }
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_neg = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_neg = body[i++] == '-';
        size_t exp_start = i;
        int64_t e = 0;
        for (; i < body.size() && is_digit(body[i]); ++i)
            if (e < 100000) e = e * 10 + (body[i] - '0');  // beyond that only the sign matters
        if (i == exp_start) return false;
        exp10 += exp_neg ? -e : e;
    }
    if (i != body.size()) return false;
    double v;
    if (digits <= 19 && exact_decimal(mant, exp10, v)) {
        out = neg ? -v : v;
        return true;
    }
    // from_chars reads the C locale's notation whatever the process's locale is.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (end != body.data() + body.size()) return false;  // never, for a text of this grammar
    if (ec == std::errc::result_out_of_range)
        v = magnitude(body) > 0 ? HUGE_VAL : 0.0;
    else if (ec != std::errc())
        return false;
    out = neg ? -v : v;
    return true;
}

}  // namespace velora_core
