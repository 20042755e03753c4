/*
 * Turns GTFS StopTime, Trip and Stop records into one '|'-separated line each, every field in
 * declared order, so two parses can be compared line by line. An absent optional field shows as
 * "-", a present text in single quotes, and other optional values as integers. Recorder is a
 * record sink that describes each record handed to `add`; its forks start empty, and `append` puts
 * a later fork's rows after its own, so rows follow the order in which parts are appended.
 */
#pragma once
// Records of the large GTFS files as one line of text each, every field shown: two reads that give
// the same lines gave the same records. And a sink that writes down the records a parse gives it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "gtfs/parse.hpp"

// The quotes keep a present empty text ('') apart from an absent one (-).
inline std::string opt(const velora_core::OptText& t) {
    return t ? "'" + std::string(t->view()) + "'" : "-";
}
template <class T>
std::string opt(const std::optional<T>& v) {
    // The int64_t cast prints enums and small integer types as numbers: an optional enum holding 1
    // prints "1".
    return v ? std::to_string(int64_t(*v)) : "-";
}

inline std::string describe(const velora_core::StopTime& r) {
    // Distances and times skip `opt` and go through std::to_string, so a fractional shape distance
    // keeps six decimals instead of being truncated by the int64_t cast.
    return std::string(r.trip_id.view()) + "|" + std::string(r.stop_id.view()) + "|" +
           opt(r.stop_headsign) + "|" +
           (r.shape_dist_traveled ? std::to_string(*r.shape_dist_traveled) : "-") + "|" +
           (r.arrival_time ? std::to_string(*r.arrival_time) : "-") + "|" +
           (r.departure_time ? std::to_string(*r.departure_time) : "-") + "|" +
           std::to_string(r.stop_sequence) + "|" + std::to_string(int(r.pickup_type)) + "|" +
           std::to_string(int(r.drop_off_type)) + "|" + opt(r.continuous_pickup) + "|" +
           opt(r.continuous_drop_off) + "|" + std::to_string(r.timepoint);
}
inline std::string describe(const velora_core::Trip& r) {
    return std::string(r.id.view()) + "|" + std::string(r.route_id.view()) + "|" +
           std::string(r.service_id.view()) + "|" + opt(r.headsign) + "|" + opt(r.short_name) +
           "|" + opt(r.direction_id) + "|" + opt(r.block_id) + "|" + opt(r.shape_id) + "|" +
           opt(r.wheelchair_accessible) + "|" + opt(r.bikes_allowed);
}
inline std::string describe(const velora_core::Stop& r) {
    return std::string(r.id.view()) + "|" + opt(r.code) + "|" + std::string(r.name.view()) + "|" +
           opt(r.desc) + "|" + std::to_string(r.latitude) + "|" + std::to_string(r.longitude) +
           "|" + opt(r.zone_id) + "|" + opt(r.url) + "|" + std::to_string(int(r.location_type)) +
           "|" + opt(r.parent_station) + "|" + opt(r.timezone) + "|" + opt(r.wheelchair_boarding) +
           "|" + opt(r.platform_code);
}

// A fork's records join the sink's at `append`.
template <class Model>
class Recorder final : public velora_gtfs::RecordSink<Model> {
  public:
    std::vector<std::string> rows;
    bool finished = false;
    // The size hint is ignored; rows simply grow with each `add`.
    void expect(size_t) override {}
    void add(std::span<const Model> records) override {
        for (const Model& r : records) rows.push_back(describe(r));
    }
    std::unique_ptr<velora_gtfs::RecordSink<Model>> fork() const override {
        return std::make_unique<Recorder>();
    }
    void append(velora_gtfs::RecordSink<Model>& later) override {
        // The sink passed in must be a Recorder, such as one made by `fork`; static_cast does no
        // check.
        auto& l = static_cast<Recorder&>(later);
        rows.insert(rows.end(), l.rows.begin(), l.rows.end());
    }
    // Lets a test see that `finish` was called.
    void finish() override { finished = true; }
};
