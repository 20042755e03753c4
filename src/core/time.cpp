#include <charconv>

#include "core/records.hpp"

namespace velora_core {

namespace {
// An unsigned decimal piece: one optional '+', then digits only, fitting in 32 bits.
std::optional<uint32_t> parse_piece(std::string_view p) noexcept {
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    return v;
}
}  // namespace

std::optional<uint32_t> StopTime::parse_time(std::string_view text) noexcept {
    size_t c1 = text.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    size_t c2 = text.find(':', c1 + 1);
    if (c2 == std::string_view::npos || text.find(':', c2 + 1) != std::string_view::npos)
        return std::nullopt;
    auto h = parse_piece(text.substr(0, c1));
    auto m = parse_piece(text.substr(c1 + 1, c2 - c1 - 1));
    auto s = parse_piece(text.substr(c2 + 1));
    if (!h || !m || !s) return std::nullopt;
    uint64_t total = uint64_t(*h) * 3600 + uint64_t(*m) * 60 + *s;
    // Totals beyond the 32-bit range are refused rather than wrapped; the largest value is
    // reserved for "no time" in the compact stop-time record.
    if (total >= UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(total);
}

std::string StopTime::format_time(uint32_t seconds) {
    char buf[24];
    char* p = buf;
    auto two = [&p](uint32_t v) {
        if (v < 10) *p++ = '0';
        p = std::to_chars(p, p + 12, v).ptr;
    };
    two(seconds / 3600);
    *p++ = ':';
    two(seconds % 3600 / 60);
    *p++ = ':';
    two(seconds % 60);
    return std::string(buf, p);
}

}  // namespace velora_core
