// Prints what the native XML reader and TXC reader make of a document, as JSON, for the tests in
// tests/test_txc.py (the Python class shows only counts and a few lists).
//
//   txc_dump events [FILE]   the pull parser's events: [["start", name, {attrs}], ["text", t], ...]
//   txc_dump doc [FILE]      the whole TxcDocument model
//   txc_dump full [FILE]     what only the full conversion reads (profiles, VJ timing links, ...)
//
// Without FILE the document is read from standard input into memory; with FILE it is streamed from
// the file. On an error it prints {"error": display text} and exits with status 1.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "core/date.hpp"
#include "io/xml.hpp"
#include "txc/reader.hpp"

using namespace velora_txc;

namespace {

// One buffer that every writer below appends to; each mode builds its whole JSON answer here and
// writes it to stdout in one call at the end, so nothing partial is printed unless a mode
// finishes. `fail` replaces its contents, which drops any partial output.
std::string out;

void str(std::string_view s) {
    out.push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back('"');
}
// Writes `"k":`, with a comma first unless the key opens an object. It reads `out.back()`, so
// `out` must not be empty. Every caller writes a `{` or earlier members first, so the first key of
// each object is not preceded by a comma.
void key(const char* k) {
    if (out.back() != '{') out.push_back(',');
    str(k);
    out.push_back(':');
}
// The comma operator runs the key, then the value, in that order.
void field(const char* k, const Text& t) {
    key(k), str(t.view());
}
// An absent optional text is written as JSON null rather than as an empty string, so the tests can
// tell the two apart.
void field(const char* k, const OptText& t) {
    key(k);
    if (t)
        str(t->view());
    else
        out += "null";
}
// Integers are written with `to_string`. Floating values use %.17g, which is enough digits to read
// back the same double: 0.1 prints as 0.10000000000000001. A NaN or an infinity has no JSON form
// and is written as null, the same as an absent value.
template <class N>
void field(const char* k, const std::optional<N>& n) {
    key(k);
    if (!n)
        out += "null";
    else if constexpr (std::is_floating_point_v<N>) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", *n);
        out += std::isfinite(*n) ? buf : "null";
    } else
        out += std::to_string(*n);
}
// A date is written as an ISO text string, so JSON never holds the `Date` type itself.
void field(const char* k, const std::optional<Date>& d) {
    key(k);
    if (d)
        str(velora_core::format_date_iso(*d));
    else
        out += "null";
}
// Writes `"k":[...]`, with a comma before every item but the first. `each` writes one complete
// JSON value per item, and nesting works because each item's object opens with `{` before its own
// keys.
template <class T, class F>
void list(const char* k, const std::vector<T>& items, F&& each) {
    key(k);
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        each(items[i]);
    }
    out.push_back(']');
}
// A list of texts, each written as a plain JSON string.
void texts(const char* k, const std::vector<Text>& items) {
    list(k, items, [](const Text& t) { str(t.view()); });
}

// A stop usage as a nested object under `k`, holding only its stop and its wait.
void usage(const char* k, const TxcJourneyPatternStopUsage& u) {
    key(k);
    out += "{";
    field("stop_point_ref", u.stop_point_ref);
    field("wait_time", u.wait_time);
    out += "}";
}

// This is a function, so that void writers can end a branch with `return null();`.
void null() {
    out += "null";
}
// The names of the day flags set, as a list.
void day_names(const TxcDaysOfWeek& w) {
    // The flags are listed in a fixed order, so the output order does not depend on the document.
    // For example, friday and monday set gives ["monday","friday"]. No flags set gives [], which
    // differs from the null a caller writes when there are no days of week.
    const std::pair<const char*, bool> flags[] = {{"monday", w.monday},
                                                  {"tuesday", w.tuesday},
                                                  {"wednesday", w.wednesday},
                                                  {"thursday", w.thursday},
                                                  {"friday", w.friday},
                                                  {"saturday", w.saturday},
                                                  {"sunday", w.sunday},
                                                  {"monday_to_friday", w.monday_to_friday},
                                                  {"monday_to_saturday", w.monday_to_saturday},
                                                  {"monday_to_sunday", w.monday_to_sunday},
                                                  {"weekend", w.weekend}};
    out += "[";
    bool first = true;
    for (auto [name, on] : flags)
        if (on) {
            if (!first) out += ",";
            first = false;
            str(name);
        }
    out += "]";
}
void boolean(const char* k, bool b) {
    key(k);
    out += b ? "true" : "false";
}
// Ranges, holidays and organisation references share the `(key, items)` shape, so each can be
// passed as the `each` of `operation_lists` below.
void ranges(const char* k, const std::vector<TxcDateRange>& items) {
    list(k, items, [](const TxcDateRange& r) {
        out += "{";
        field("start_date", r.start_date);
        field("end_date", r.end_date);
        field("description", r.description);
        out += "}";
    });
}
void holidays(const char* k, const std::vector<TxcHoliday>& items) {
    list(k, items, [](const TxcHoliday& h) {
        out += "{";
        field("name", h.name);
        field("date", h.date);
        field("description", h.description);
        out += "}";
    });
}
void organisation_refs(const char* k, const TxcServicedOrganisationRefs& r) {
    key(k);
    out += "{";
    texts("working_days", r.working_days);
    texts("holidays", r.holidays);
    out += "}";
}
// A record of days of operation and of non-operation, or null.
template <class T, class F>
void operation_lists(const char* k, const std::optional<T>& v, F each) {
    key(k);
    if (!v) return null();
    out += "{";
    each("days_of_operation", v->days_of_operation);
    each("days_of_non_operation", v->days_of_non_operation);
    out += "}";
}
// A profile read whole: days of week as the names of the flags set.
void profile(const char* k, const std::optional<TxcOperatingProfile>& p) {
    key(k);
    if (!p) return null();
    out += "{";
    key("regular_day_type");
    if (const auto& r = p->regular_day_type) {
        out += "{";
        boolean("holidays_only", r->holidays_only);
        key("days_of_week");
        if (r->days_of_week)
            day_names(*r->days_of_week);
        else
            null();
        out += "}";
    } else {
        null();
    }
    operation_lists("bank_holidays", p->bank_holidays, holidays);
    operation_lists("special_days", p->special_days, ranges);
    operation_lists("serviced_organisation_days", p->serviced_organisation_days, organisation_refs);
    out += "}";
}

// The plain model, with its keys in a fixed order. The tests compare against this text, so
// reordering or renaming a key changes what they see.
void dump(const TxcDocument& d) {
    out += "{";
    field("schema_version", d.schema_version);
    field("creation_date_time", d.creation_date_time);
    field("modification_date_time", d.modification_date_time);
    field("filename", d.filename);
    list("operators", d.operators, [](const TxcOperator& o) {
        out += "{";
        field("id", o.id);
        field("national_operator_code", o.national_operator_code);
        field("operator_short_name", o.operator_short_name);
        field("operator_name_on_licence", o.operator_name_on_licence);
        field("trading_name", o.trading_name);
        field("licence_number", o.licence_number);
        // This is the value the model computes from the operator's names, not a stored field.
        field("display_name", o.display_name());
        out += "}";
    });
    list("services", d.services, [](const TxcService& s) {
        out += "{";
        field("service_code", s.service_code);
        field("private_code", s.private_code);
        field("registered_operator_ref", s.registered_operator_ref);
        field("description", s.description);
        list("lines", s.lines, [](const TxcLine& l) {
            out += "{";
            field("id", l.id);
            field("line_name", l.line_name);
            field("outbound_description", l.outbound_description);
            field("inbound_description", l.inbound_description);
            out += "}";
        });
        key("days");
        // Only the days of week of the regular day type are shown here. If any link of the chain
        // is missing, the result is null; the whole profile is in the full dump.
        if (s.operating_profile && s.operating_profile->regular_day_type &&
            s.operating_profile->regular_day_type->days_of_week)
            day_names(*s.operating_profile->regular_day_type->days_of_week);
        else
            null();
        key("operating_period");
        if (s.operating_period) {
            out += "{";
            // Wrapped in `std::optional` so the optional-date writer prints it as ISO text like
            // the end date.
            field("start_date", std::optional(s.operating_period->start_date));
            field("end_date", s.operating_period->end_date);
            out += "}";
        } else {
            out += "null";
        }
        out += "}";
    });
    list("journey_patterns", d.journey_patterns, [](const TxcJourneyPattern& p) {
        out += "{";
        field("id", p.id);
        texts("section_refs", p.section_refs);
        field("destination_display", p.destination_display);
        field("direction", p.direction);
        field("description", p.description);
        field("route_ref", p.route_ref);
        out += "}";
    });
    list("stop_points", d.stop_points, [](const TxcStopPoint& s) {
        out += "{";
        field("atco_code", s.atco_code);
        field("naptan_stop_type", s.naptan_stop_type);
        field("common_name", s.common_name);
        field("short_common_name", s.short_common_name);
        field("landmark", s.landmark);
        field("street", s.street);
        field("indicator", s.indicator);
        field("bearing", s.bearing);
        field("locality_name", s.locality_name);
        field("locality_qualifier", s.locality_qualifier);
        field("parent_locality_ref", s.parent_locality_ref);
        field("latitude", s.latitude);
        field("longitude", s.longitude);
        field("easting", s.easting);
        field("northing", s.northing);
        field("display_name", s.display_name());
        out += "}";
    });
    list("routes", d.routes, [](const TxcRoute& r) {
        out += "{";
        field("id", r.id);
        texts("route_section_refs", r.route_section_refs);
        field("private_code", r.private_code);
        field("description", r.description);
        out += "}";
    });
    list("route_sections", d.route_sections, [](const TxcRouteSection& s) {
        out += "{";
        field("id", s.id);
        list("route_links", s.route_links, [](const TxcRouteLink& l) {
            out += "{";
            field("id", l.id);
            field("from_stop", l.from_stop);
            field("to_stop", l.to_stop);
            field("direction", l.direction);
            field("distance", l.distance);
            out += "}";
        });
        out += "}";
    });
    list("journey_pattern_sections", d.journey_pattern_sections,
         [](const TxcJourneyPatternSection& s) {
             out += "{";
             field("id", s.id);
             list("timing_links", s.timing_links, [](const TxcJourneyPatternTimingLink& l) {
                 out += "{";
                 field("id", l.id);
                 usage("from", l.from);
                 usage("to", l.to);
                 field("route_link_ref", l.route_link_ref);
                 field("run_time", l.run_time);
                 out += "}";
             });
             out += "}";
         });
    list("vehicle_journeys", d.vehicle_journeys, [](const TxcVehicleJourney& j) {
        out += "{";
        field("vehicle_journey_code", j.vehicle_journey_code);
        field("service_ref", j.service_ref);
        field("line_ref", j.line_ref);
        field("departure_time", j.departure_time);
        field("private_code", j.private_code);
        field("journey_pattern_ref", j.journey_pattern_ref);
        field("destination_display", j.destination_display);
        field("direction", j.direction);
        field("block_ref", j.block_ref);
        field("note", j.note);
        out += "}";
    });
    out += "}";
}

// What the full conversion reads besides: each record with its key and the fields the plain
// dump leaves out.
void dump_full(const TxcDocument& d) {
    out += "{";
    list("services", d.services, [](const TxcService& s) {
        out += "{";
        field("service_code", s.service_code);
        profile("declared_profile", s.declared_profile);
        out += "}";
    });
    list("journey_patterns", d.journey_patterns, [](const TxcJourneyPattern& p) {
        out += "{";
        field("id", p.id);
        profile("operating_profile", p.operating_profile);
        out += "}";
    });
    list("route_sections", d.route_sections, [](const TxcRouteSection& s) {
        out += "{";
        field("id", s.id);
        list("route_links", s.route_links, [](const TxcRouteLink& l) {
            out += "{";
            field("id", l.id);
            list("track_points", l.track_points, [](const TxcTrackPoint& t) {
                out += "{";
                field("latitude", t.latitude);
                field("longitude", t.longitude);
                field("easting", t.easting);
                field("northing", t.northing);
                out += "}";
            });
            out += "}";
        });
        out += "}";
    });
    list("vehicle_journeys", d.vehicle_journeys, [](const TxcVehicleJourney& j) {
        out += "{";
        field("vehicle_journey_code", j.vehicle_journey_code);
        field("operator_ref", j.operator_ref);
        field("vehicle_journey_ref", j.vehicle_journey_ref);
        field("departure_day_shift", j.departure_day_shift);
        profile("operating_profile", j.operating_profile);
        list("timing_links", j.timing_links, [](const TxcVehicleJourneyTimingLink& l) {
            out += "{";
            field("id", l.id);
            field("journey_pattern_timing_link_ref", l.journey_pattern_timing_link_ref);
            field("run_time", l.run_time);
            field("from_wait_time", l.from_wait_time);
            field("to_wait_time", l.to_wait_time);
            out += "}";
        });
        key("frequency");
        if (const auto& f = j.frequency) {
            out += "{";
            field("end_time", f->end_time);
            field("scheduled_frequency", f->scheduled_frequency);
            field("minimum_frequency", f->minimum_frequency);
            field("maximum_frequency", f->maximum_frequency);
            list("minutes_past_the_hour", f->minutes_past_the_hour,
                 [](uint32_t m) { out += std::to_string(m); });
            key("frequent_service");
            // Three states are possible: the flag is absent (null), set true, or set false.
            out += !f->frequent_service ? "null" : *f->frequent_service ? "true" : "false";
            out += "}";
        } else {
            null();
        }
        key("block");
        if (const auto& b = j.block) {
            out += "{";
            field("block_number", b->block_number);
            field("description", b->description);
            out += "}";
        } else {
            null();
        }
        out += "}";
    });
    list("serviced_organisations", d.serviced_organisations,
         [](const TxcServicedOrganisation& o) {
             out += "{";
             field("code", o.code);
             field("name", o.name);
             ranges("working_days", o.working_days);
             ranges("holidays", o.holidays);
             out += "}";
         });
    out += "}";
}

// Replaces any partial output with a single `{"error": ...}` object and returns 1, which `main`
// and `events` pass on as the exit status.
int fail(const std::string& message) {
    out = "{";
    key("error");
    str(message);
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 1;
}

// Pulls events until the end of input and writes each as a small array. On an error part way
// through, `fail` drops the events already built, so the output is only the error.
int events(velora_io::XmlReader& xml) {
    out = "[";
    for (;;) {
        auto ev = xml.next();
        if (!ev) return fail(ev.error().display());
        if (*ev == velora_io::XmlEvent::Eof) break;
        // Once the opening `[` has been written, a size above 1 means an event was written before
        // this one, so a separator is needed.
        if (out.size() > 1) out += ",";
        out += "[";
        switch (*ev) {
            case velora_io::XmlEvent::Start:
            // Start and empty elements have the same shape: kind, name, then an object of the
            // attributes in document order.
            case velora_io::XmlEvent::Empty: {
                str(*ev == velora_io::XmlEvent::Start ? "start" : "empty");
                out += ",";
                str(xml.name());
                out += ",{";
                auto attrs = xml.attributes();
                velora_io::XmlAttribute a;
                while (attrs.next(a)) key(std::string(a.key).c_str()), str(a.value);
                out += "}";
                break;
            }
            case velora_io::XmlEvent::End:
                str("end"), out += ",", str(xml.name());
                break;
            case velora_io::XmlEvent::Text:
                str("text"), out += ",", str(xml.text());
                // An unresolved text gets a third element, so a test can tell it from a resolved
                // text with the same content.
                if (xml.text_unresolved()) out += ",\"unresolved\"";
                break;
            // This case is only reached for completeness, because the loop breaks on the end event
            // before the switch.
            case velora_io::XmlEvent::Eof:
                break;
        }
        out += "]";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

// With no mode the usage text is printed as an error and the exit status is 1. Any mode other than
// `events` and `full`, `doc` included, gives the plain dump.
int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: txc_dump events|doc|full [FILE]");
    std::string mode = argv[1];
    std::string input;
    // Standard input is read in full only when no file is named; with a file, both readers stream
    // from the path instead.
    if (argc < 3) input.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (mode == "events") {
        if (argc >= 3) {
            auto xml = velora_io::XmlReader::open_file(argv[2]);
            if (!xml) return fail(xml.error().display());
            return events(*xml);
        }
        auto xml = velora_io::XmlReader::from_memory(input);
        return events(xml);
    }
    // The document is read from the path when one is given, and otherwise parsed from the bytes
    // already read from standard input.
    auto doc = argc >= 3 ? TxcReader::read_path(argv[2]) : TxcDocument::from_bytes(input);
    if (!doc) return fail(doc.error().display());
    if (mode == "full")
        dump_full(*doc);
    else
        dump(*doc);
    // The output ends with a newline, matching the error and events outputs.
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
