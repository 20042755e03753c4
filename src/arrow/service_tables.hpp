#pragma once
// The tables of the days services run: (service_id, date) for every day each service runs, and
// (date, trips) for a range of days.
#include <cstdint>
#include <span>

#include "arrow/table.hpp"
#include "feed/service_days.hpp"

namespace velora_arrow {

// service_id: dictionary-encoded utf8 (the services in calendar order); date: date32. A service's
// days come together, in order.
Table service_dates_table(const velora_feed::ServiceCalendar& calendar);
// date: date32, from `first` on, one row per count; trips: int64.
Table trip_counts_table(velora_feed::Day first, std::span<const int64_t> counts);

}  // namespace velora_arrow
