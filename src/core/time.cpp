#include "core/time.hpp"

#include <charconv>

#include "core/records.hpp"

namespace velora_core {

std::optional<uint32_t> parse_time_number(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        unsigned d = unsigned(c) - unsigned('0');  // wraps above 9 for every non-digit
        if (d > 9) return std::nullopt;
        v = v * 10 + d;
        if (v > UINT32_MAX) return std::nullopt;  // checked per digit, so v never overflows
    }
    return uint32_t(v);
}

std::optional<uint64_t> clock_seconds(std::string_view text, ClockForm form) noexcept {
    // The usual "HH:MM:SS" and "HH:MM" with two-digit pieces, which every form reads alike
    // (except that "HH:MM" lacks the seconds HoursMinutesSeconds asks for).
    auto d = [&](size_t i) { return unsigned(text[i]) - unsigned('0'); };
    const bool two_pieces_ok = form != ClockForm::HoursMinutesSeconds;
    if (((text.size() == 8 && text[5] == ':') || (text.size() == 5 && two_pieces_ok)) &&
        text[2] == ':') {
        unsigned a = d(0), b = d(1), c = d(3), e = d(4);
        // Unsigned wrap-around makes every non-digit larger than 9.
        if (a < 10 && b < 10 && c < 10 && e < 10) {
            uint64_t v = (a * 10 + b) * 3600 + (c * 10 + e) * 60;
            if (text.size() == 5) return v;
            unsigned f = d(6), g = d(7);
            if (f < 10 && g < 10) return v + f * 10 + g;
        }
    }

    uint64_t pieces[3] = {0, 0, 0};
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        if (n == 3) {
            if (form == ClockForm::RestIgnored) break;
            return std::nullopt;  // a fourth piece
        }
        size_t colon = text.find(':', start);
        std::string_view piece = text.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (auto v = parse_time_number(piece))
            pieces[n] = *v;
        else if (form != ClockForm::Lenient)
            return std::nullopt;
        ++n;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (n < 2 || (n == 2 && form == ClockForm::HoursMinutesSeconds)) return std::nullopt;
    return pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
}

std::optional<uint32_t> clock_seconds_u32(std::string_view text, ClockForm form,
                                          uint32_t max) noexcept {
    auto v = clock_seconds(text, form);
    if (!v || *v > max) return std::nullopt;
    return uint32_t(*v);
}

void append_clock(std::string& out, uint64_t seconds, ClockFields fields) {
    auto two = [&out](uint64_t v) {
        if (v < 10) out.push_back('0');
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    };
    two(seconds / 3600);
    out.push_back(':');
    two(seconds % 3600 / 60);
    if (fields == ClockFields::HoursMinutes) return;
    out.push_back(':');
    two(seconds % 60);
}

// The largest 32-bit value is the compact stop-time record's "no time", so stop times stop one
// below it.
std::optional<uint32_t> StopTime::parse_time(std::string_view text) noexcept {
    return clock_seconds_u32(text, ClockForm::HoursMinutesSeconds, UINT32_MAX - 1);
}

std::string StopTime::format_time(uint32_t seconds) {
    std::string out;
    append_clock(out, seconds);
    return out;
}

}  // namespace velora_core
