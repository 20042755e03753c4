/*
 * Reads and writes the two date texts. Both parsers check the text's length and hyphens, then pass
 * the year, month and day slices to one helper that requires digits only and a real calendar date.
 * The writers zero-pad each part to its width, and the format functions build a new string through
 * the append ones.
 */
#include "core/date.hpp"

namespace velora_core {

namespace {
// An empty slice gives false, though `out` is still set to 0.
bool digits(std::string_view s, int& out) noexcept {
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return !s.empty();
}

std::optional<Date> make_date(std::string_view y, std::string_view m, std::string_view d) noexcept {
    int yy, mm, dd;
    if (!digits(y, yy) || !digits(m, mm) || !digits(d, dd)) return std::nullopt;
    Date date{std::chrono::year(yy), std::chrono::month(unsigned(mm)),
              std::chrono::day(unsigned(dd))};
    // The fields can be valid digits and still name no day: "20230229" gives year 2023, month 2,
    // day 29, which ok() refuses since February 2023 has 28 days.
    if (!date.ok()) return std::nullopt;
    return date;
}

void append_padded(std::string& out, int v, int width) {
    char buf[8];
    int n = 0;
    // Runs at least `width` times and then while digits remain, so 7 at width 2 gives "07"; `buf`
    // caps it at eight digits.
    for (int i = 0; i < width || v > 0; ++i) {
        buf[n++] = char('0' + v % 10);
        v /= 10;
        if (n == 8) break;
    }
    while (n) out.push_back(buf[--n]);
}
}  // namespace

std::optional<Date> parse_date_compact(std::string_view t) noexcept {
    if (t.size() != 8) return std::nullopt;
    return make_date(t.substr(0, 4), t.substr(4, 2), t.substr(6, 2));
}

std::optional<Date> parse_date_iso(std::string_view t) noexcept {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    return make_date(t.substr(0, 4), t.substr(5, 2), t.substr(8, 2));
}

void append_date_compact(std::string& out, Date d) {
    append_padded(out, int(d.year()), 4);
    append_padded(out, int(unsigned(d.month())), 2);
    append_padded(out, int(unsigned(d.day())), 2);
}

void append_date_iso(std::string& out, Date d) {
    append_padded(out, int(d.year()), 4);
    out.push_back('-');
    append_padded(out, int(unsigned(d.month())), 2);
    out.push_back('-');
    append_padded(out, int(unsigned(d.day())), 2);
}

std::string format_date_compact(Date d) {
    std::string s;
    append_date_compact(s, d);
    return s;
}

std::string format_date_iso(Date d) {
    std::string s;
    append_date_iso(s, d);
    return s;
}

}  // namespace velora_core
