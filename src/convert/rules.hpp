#pragma once
// The rules the basic and the full conversion share, written once: the largest storable time,
// ISO 8601 durations, the days of the week a profile names, "a year later", the default start of
// a calendar, and the clean-up of the texts a conversion writes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/records.hpp"
#include "core/text.hpp"
#include "txc/model.hpp"

namespace velora_convert {

using velora_core::Date;

// The largest value a stop time can hold: 4294967295 is its "no time" marker.
inline constexpr uint64_t kMaxSeconds = UINT32_MAX - 1;
inline constexpr uint64_t kDaySeconds = 86400;

// The first day of a calendar when neither the options nor the document give one.
inline constexpr Date kDefaultStart{std::chrono::year(2024), std::chrono::January,
                                    std::chrono::day(1)};

// The same date a year later; 29 February gives 28 February.
Date a_year_after(Date d) noexcept;
// The day before the same date a year later, where 29 February's "same date" is 1 March:
// 2025-03-01 gives 2026-02-28, 2024-02-29 gives 2025-02-28.
Date a_year_less_a_day(Date d) noexcept;

// Monday (bit 0) to Sunday (bit 6) of the days a DaysOfWeek names, the groups expanded.
uint8_t week_bits(const velora_txc::TxcDaysOfWeek& d) noexcept;
// Sets the seven day flags of `c` from Monday-to-Sunday bits.
void set_week(velora_core::Calendar& c, uint8_t bits) noexcept;

// How an ISO 8601 duration reads.
struct DurationScan {
    enum class Status : uint8_t { Ok, Malformed, TooLarge };
    Status status;
    uint64_t seconds;  // valid when Ok
};
// The two grammars of durations, read by one scanner.
//   Time: the basic reading. "PT" then number-and-unit pairs of H, M or S; Malformed for anything
//     else before the last unit letter, digits after it ignored; TooLarge when a number or the
//     total passes 32 bits.
//   Full: the full reading. "P", days ("nD") before an optional "T" and its hours, minutes and
//     seconds; seconds may carry a fraction (rounded down); a component may carry a minus sign
//     only when it is zero ("PT-0M"); at least one component and nothing after the last unit.
//     TooLarge when the total passes `kMaxSeconds`.
enum class DurationGrammar : uint8_t { Time, Full };
DurationScan scan_duration(std::string_view text,
                           DurationGrammar grammar = DurationGrammar::Time) noexcept;

// True when `clean_text` would leave the text as it is.
bool is_clean_text(std::string_view v) noexcept;
// A text as a passenger reads it: every run of whitespace (spaces, tabs, line breaks) one space,
// none at either end. The same text (no copy) when it is already so.
velora_core::Text clean_text(const velora_core::Text& t);
inline velora_core::OptText clean_text(const velora_core::OptText& t) {
    if (!t) return t;
    return clean_text(*t);
}

}  // namespace velora_convert
