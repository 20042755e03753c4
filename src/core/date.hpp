#pragma once
// Calendar dates without zone: GTFS writes them as "%Y%m%d" (20240115), TransXChange and the
// conversion options as "%Y-%m-%d" (2024-01-15).
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace velora_core {

// Eight digits, four for the year, two for the month and the day, naming a real date.
std::optional<Date> parse_date_compact(std::string_view text) noexcept;
// Four-digit year, two-digit month and day, separated by hyphens, naming a real date.
std::optional<Date> parse_date_iso(std::string_view text) noexcept;

void append_date_compact(std::string& out, Date d);  // 20240115
void append_date_iso(std::string& out, Date d);      // 2024-01-15
std::string format_date_compact(Date d);
std::string format_date_iso(Date d);

}  // namespace velora_core
