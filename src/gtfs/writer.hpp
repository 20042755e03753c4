#pragma once
// Writes a feed as GTFS files: into a directory, a ZIP file or ZIP bytes. The five main files are
// always written (a header row alone when empty); calendar.txt, calendar_dates.txt and shapes.txt
// only when the feed has records for them. Fields are quoted only where needed, records end with a
// line feed, and each value has one fixed text form, so that a feed read and written again gives
// the same bytes.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace velora_gtfs {

std::string agencies_to_csv(const std::vector<velora_core::Agency>& v);
std::string stops_to_csv(const std::vector<velora_core::Stop>& v);
std::string routes_to_csv(const std::vector<velora_core::Route>& v);
std::string trips_to_csv(const std::vector<velora_core::Trip>& v);
std::string stop_times_to_csv(const std::vector<velora_core::StopTime>& v);
std::string calendars_to_csv(const std::vector<velora_core::Calendar>& v);
std::string calendar_dates_to_csv(const std::vector<velora_core::CalendarDate>& v);
// One record per point, shape after shape in list order, points in their stored order.
std::string shapes_to_csv(const std::vector<velora_core::Shape>& v);

// The optional files of a directory: written, replacing what was there, only when the feed has
// records for them.
velora_core::ParseResult<void> write_calendars(const velora_core::VeloraFeed& feed,
                                               const std::string& dir);
velora_core::ParseResult<void> write_calendar_dates(const velora_core::VeloraFeed& feed,
                                                    const std::string& dir);
velora_core::ParseResult<void> write_shapes(const velora_core::VeloraFeed& feed,
                                            const std::string& dir);

class GtfsWriter {
  public:
    // Creates the directory (and its parents) when needed; files of the directory that this feed
    // does not write are left alone.
    velora_core::ParseResult<void> write_path(const velora_core::VeloraFeed& feed,
                                              const std::string& dir) const;
    // Builds the whole archive in memory first: on failure nothing is written. The parent
    // directory must exist.
    velora_core::ParseResult<void> write_zip(const velora_core::VeloraFeed& feed,
                                             const std::string& path) const;
    // A ZIP archive with one Deflate entry per file, at the top level, in file order.
    velora_core::ParseResult<std::string> write_bytes(const velora_core::VeloraFeed& feed) const;
};

}  // namespace velora_gtfs
