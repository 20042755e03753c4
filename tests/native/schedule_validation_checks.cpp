// What Python cannot reach: the error limit (no Python parameter sets it), the checkers on their
// own, and running-time estimates at speeds the Python methods never use.
#include <algorithm>
#include <limits>

#include "check.hpp"
#include "schedule/deadhead/inferrer.hpp"
#include "schedule/row_groups.hpp"
#include "schedule/validation/rules/block_continuity.hpp"
#include "schedule/validation/rules/business_rules.hpp"
#include "schedule/validation/rules/gtfs_integrity.hpp"
#include "schedule/validation/validator.hpp"

using namespace velora_schedule;

namespace {

// An empty string leaves the field absent.
ScheduleRow make_row(const char* block, const char* trip, const char* start, const char* end) {
    ScheduleRow r;
    if (*block) r.block = block;
    if (*trip) r.trip_id = trip;
    if (*start) r.start_time = start;
    if (*end) r.end_time = end;
    return r;
}

// Error codes in the order they were reported.
std::vector<std::string> codes(const ValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.errors) out.push_back(e.code.str());
    return out;
}

void check_error_limit() {
    // Five unknown trips (GTFS family), two overlapping blocks with two and one overlaps (block
    // family), one over-long trip (business rules).
    Schedule s({
        make_row("B1", "X1", "06:00", "07:00"),
        make_row("B1", "X2", "06:10", "07:00"),
        make_row("B1", "X3", "06:20", "07:00"),
        make_row("B2", "X4", "06:00", "07:00"),
        make_row("B2", "X5", "06:30", "12:00"),
    });
    // An empty feed, so none of the five trips is known to the GTFS checker.
    velora_core::VeloraFeed feed;

    // Warnings are off so that only errors count towards the limit of 3.
    ValidationConfig c = ValidationConfig::strict();
    c.generate_warnings = false;
    c.max_errors = 3;
    // The GTFS family stops at its third error; the run ends there.
    expect_eq(GtfsIntegrityChecker(feed, c).check_schedule(s).errors.size(), size_t{3},
              "gtfs family stops at the limit");
    // The run reports the same first three errors as the GTFS family alone and reports nothing
    // after them.
    auto r = Validator(c).validate(s, feed);
    expect_eq(codes(r), std::vector<std::string>{"E001", "E002", "E003"}, "run stops at limit");

    // Without the GTFS family: the block family finishes the block that reaches the limit.
    c.max_errors = 1;
    // B1 has two overlaps (X1 with X2, X2 with X3); with a limit of 1 both are still reported,
    // since the block that reaches the limit is finished.
    auto blocks = BlockContinuityChecker(c).check_schedule(s);
    expect_eq(blocks.errors.size(), size_t{2}, "block family finishes block B1");
    r = Validator(c).validate_structure(s);
    expect_eq(codes(r), std::vector<std::string>{"E100"}, "run stops after one block error");
    // The run keeps one error but counts both blocks as validated.
    expect_eq(r.blocks_validated, size_t{2}, "blocks counted before the stop");

    // Business rules stop after the row that reaches the limit, and skip the W203 pass.
    ValidationConfig rules = ValidationConfig::python_default();
    rules.max_errors = 1;
    // A limit of 60 s makes each hour-long trip too long, and neither row has a block, so without
    // a limit each also yields an unassigned warning.
    rules.max_trip_duration_seconds = 60;
    Schedule unassigned(
        {make_row("", "T1", "06:00", "07:00"), make_row("", "T2", "08:00", "09:00")});
    auto found = BusinessRuleChecker(rules).check_schedule(unassigned);
    expect_eq(found.errors.size(), size_t{1}, "rules stop at the limit");
    expect_eq(found.warnings.size(), size_t{0}, "no unassigned pass after the stop");
    rules.max_errors.reset();
    found = BusinessRuleChecker(rules).check_schedule(unassigned);
    expect_eq(found.errors.size(), size_t{2}, "no limit: every row");
    expect_eq(found.warnings.size(), size_t{2}, "no limit: unassigned pass");

    // Duties: the duty that reaches the limit is finished, later ones are not visited.
    ValidationConfig duties = ValidationConfig::python_default();
    duties.max_errors = 1;
    // A ten-hour duty (05:00 to 15:00) gives two errors; D2 is first in the schedule, yet D1 is
    // checked first and D2 never, as duties are visited in ascending id order.
    ScheduleRow a = make_row("", "", "05:00", "15:00");
    a.duty_id = "D1";
    ScheduleRow b = a;
    b.duty_id = "D2";
    Schedule two({b, a});
    auto duty_found = BusinessRuleChecker(duties).check_duties(two);
    expect_eq(duty_found.errors.size(), size_t{2}, "duty D1 finished (length and piece)");
    expect_eq(duty_found.errors[0].context.str(), std::string("duty D1"), "ascending duty order");
    duties.validate_duty_constraints = false;
    expect_eq(BusinessRuleChecker(duties).check_duties(two).errors.size(), size_t{0},
              "duty checks off");
}

// A block error becomes "block: <id>", with ", row: <n>" added when it names a row.
void check_block_conversion() {
    BlockContinuityError whole{"B1", std::nullopt, "m"};
    BlockContinuityError at{"B1", 2, "m"};
    expect_eq(Validator::convert_block_error(whole).context->str(), std::string("block: B1"),
              "block context");
    expect_eq(Validator::convert_block_error(at).context->str(), std::string("block: B1, row: 2"),
              "block row context");
    BlockContinuityWarning w{"W101", "B1", 0, "m"};
    auto converted = Validator::convert_block_warning(w);
    expect(converted.code.view() == "W101" && converted.category == WarningCategory::BlockStructure,
           "warning keeps its code");
}

// Stops 0.1° of latitude apart, 11119.5 m; at 8.33 m/s that is 1334.9 s, truncated to 1334. Zero
// speed and a speed so small the time passes 32 bits give the largest count, a negative or NaN
// speed gives 0, and with no feed the estimate is 900.
void check_estimates() {
    velora_core::VeloraFeed feed;
    velora_core::Stop a, b;
    a.id = "A";
    a.latitude = 51.5;
    b.id = "B";
    b.latitude = 51.6;
    feed.stops = {a, b};
    auto at_speed = [&](double speed) {
        InferenceConfig c;
        c.deadhead_speed_mps = speed;
        return DeadheadInferrer::with_gtfs(c, feed).estimate_duration("A", "B");
    };
    expect_eq(at_speed(0.0), std::numeric_limits<uint32_t>::max(), "zero speed: largest count");
    expect_eq(at_speed(-1.0), uint32_t{0}, "negative speed: 0");
    expect_eq(at_speed(std::numeric_limits<double>::quiet_NaN()), uint32_t{0}, "NaN speed: 0");
    expect_eq(at_speed(1e-9), std::numeric_limits<uint32_t>::max(), "beyond the range");
    expect_eq(at_speed(8.33), uint32_t{1334}, "11119.5 m at 8.33 m/s");
    expect_eq(DeadheadInferrer(InferenceConfig{}).estimate_duration("A", "B"), uint32_t{900},
              "no feed: 900");
}

// The index groups hold the same rows, in the same order, as the model's derived blocks and
// duties, and come in the order of block_ids().
void check_groups_match_derived() {
    std::vector<ScheduleRow> rows;
    // Block ids include a case variant, empty ids (no block) and B10, which sorts between B1 and
    // B2; starts include values that do not parse, an empty one and forms with a plus sign.
    const char* blocks[] = {"B2", "b1", "", "B1", "B10", "B2", "B1", "", "B1", "B2"};
    const char* starts[] = {"08:00", "x", "05:00", "x", "", "06:00", "06:00", "1", "+7:0", "0"};
    for (int i = 0; i < 10; ++i) {
        ScheduleRow r = make_row(blocks[i], ("T" + std::to_string(i)).c_str(), starts[i], "");
        // Rows 0, 3, 6 and 9 get duty ids D0, D1, D0 and D1; rows 1, 4 and 7 get run numbers R1,
        // R0 and R3; the rest have no duty key.
        if (i % 3 == 0) r.duty_id = "D" + std::to_string(i % 2);
        if (i % 3 == 1) r.run_number = "R" + std::to_string(i % 4);
        rows.push_back(r);
    }
    Schedule s(rows);
    // The parsed times are computed once and used by both groupings.
    RowTimes times = RowTimes::of(s.rows);
    // Trip ids T0 to T9 are unique, so matching them shows each group holds the same rows in the
    // same order as the derived block or duty.
    auto same = [&](const RowGroups& groups, auto get, const std::vector<std::string>& ids,
                    const char* what) {
        expect_eq(groups.groups.size(), ids.size(), std::string(what) + " count");
        for (size_t g = 0; g < groups.groups.size() && g < ids.size(); ++g) {
            expect_eq(groups.groups[g].id->str(), ids[g], std::string(what) + " order");
            const auto& derived = get(ids[g])->rows;
            auto members = groups.members(groups.groups[g]);
            expect_eq(members.size(), derived.size(), std::string(what) + " size " + ids[g]);
            for (size_t i = 0; i < members.size() && i < derived.size(); ++i)
                expect(s.rows[members[i]].trip_id == derived[i].trip_id,
                       std::string(what) + " member " + ids[g] + " " + std::to_string(i));
        }
    };
    same(
        group_blocks(s.rows, times), [&](const std::string& id) { return s.get_block(id); },
        s.block_ids(), "blocks");
    // The expected duty order is the distinct duty keys sorted ascending.
    std::vector<std::string> duty_ids;
    for (const auto& r : s.rows)
        if (const auto& k = duty_key(r)) duty_ids.push_back(k->str());
    std::sort(duty_ids.begin(), duty_ids.end());
    duty_ids.erase(std::unique(duty_ids.begin(), duty_ids.end()), duty_ids.end());
    same(
        group_duties(s.rows, times), [&](const std::string& id) { return s.get_duty(id); },
        duty_ids, "duties");
}

}  // namespace

int main() {
    check_groups_match_derived();
    check_error_limit();
    check_block_conversion();
    check_estimates();
    return check_exit("schedule_validation_checks");
}
