#pragma once
// Time-of-day texts: hours, minutes and seconds separated by colons ("08:05:09", "25:30:00",
// "6:05"), read and written here for every format that spells times this way. The formats agree
// on the pieces (unsigned decimals, hours not limited to 23, minutes and seconds not range-checked)
// and differ only in how many pieces they take, named by `ClockForm`.
//
// Totals are computed in 64 bits: three pieces of at most 2^32 - 1 give at most
// (2^32 - 1) * 3661 < 2^44, so nothing wraps; callers that store 32 bits say where they stop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velora_core {

// One piece, and a whole text of plain seconds where a format allows that: an optional leading
// '+', then one or more digits 0-9 and nothing else, of a value that fits in 32 bits. Spaces,
// '-', a second sign or a point fail.
std::optional<uint32_t> parse_time_number(std::string_view text) noexcept;

// How many colon-separated pieces a format takes (hours, minutes, then seconds).
enum class ClockForm : uint8_t {
    // Exactly three pieces.
    HoursMinutesSeconds,
    // Two or three pieces; two mean seconds 0.
    SecondsOptional,
    // Two or more pieces; two mean seconds 0, pieces after the third are not looked at.
    RestIgnored,
    // Two or three pieces, and a piece that is not a number counts as 0 (a rendering that turns
    // whatever it can into seconds rather than a reading).
    Lenient,
};

// hours * 3600 + minutes * 60 + seconds of `text` read as `form`; none when the text does not
// have the form's pieces or a piece is not a number (see parse_time_number).
std::optional<uint64_t> clock_seconds(std::string_view text, ClockForm form) noexcept;

// `clock_seconds` as a 32-bit count: none also for a total above `max`.
std::optional<uint32_t> clock_seconds_u32(std::string_view text, ClockForm form,
                                          uint32_t max = UINT32_MAX) noexcept;

// Which pieces `append_clock` writes.
enum class ClockFields : uint8_t { HoursMinutesSeconds, HoursMinutes };

// Appends `seconds` as "HH:MM:SS" or "HH:MM": each piece at least two digits, hours written in
// full (not wrapped at 24, three or more digits when they come).
void append_clock(std::string& out, uint64_t seconds,
                  ClockFields fields = ClockFields::HoursMinutesSeconds);

}  // namespace velora_core
