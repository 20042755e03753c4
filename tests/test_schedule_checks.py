"""Schedule validation (block continuity, GTFS references, working rules) and deadhead inference."""

import io
import math
from pathlib import Path
import subprocess
import zipfile

import pytest

from velora_parser import _core
from velora_parser import (
    DeadheadInferenceResult,
    GtfsFeed,
    Schedule,
    ValidationConfig,
    ValidationResult,
)

# Headers chosen so that auto-detection maps each to exactly one field.
HEADERS = {
    "block": "block",
    "trip": "trip_id",
    "type": "type",
    "start_place": "from_stop",
    "end_place": "to_stop",
    "start": "departure_time",
    "end": "arrival_time",
    "depot": "depot",
    "duty": "duty",
    "start_lat": "from_lat",
    "start_lon": "from_lon",
    "end_lat": "to_lat",
    "end_lon": "to_lon",
    "shape": "shape_id",
}


def row(start="", end="", **fields):
    return {"start": start, "end": end, **fields}


def schedule(*rows) -> Schedule:
    lines = [",".join(HEADERS.values())]
    for r in rows:
        lines.append(",".join(str(r.get(k, "")) for k in HEADERS))
    return Schedule.from_csv_string("\n".join(lines) + "\n")


def findings(items):
    return [(f["code"], f["message"], f["context"]) for f in items]


def feed(stops=(("S1", 51.5, -0.1), ("S2", 51.51, -0.1)), trips=("T1", "T2"), shapes=("SH1",)):
    files = {
        "agency.txt": "agency_name,agency_url,agency_timezone\nMetro,https://m.example,Europe/London\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
        + "".join(f"{s},{s},{lat},{lon}\n" for s, lat, lon in stops),
        "routes.txt": "route_id,route_type\nR1,3\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"R1,WK,{t}\n" for t in trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n",
        "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        + "".join(f"{s},51.5,-0.1,1\n" for s in shapes),
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, text in files.items():
            z.writestr(name, text)
    return GtfsFeed.from_bytes(buf.getvalue())


# ---- Module surface -----------------------------------------------------------------------------

ALL_CLASSES = [
    "Agency", "Stop", "Route", "Trip", "StopTime", "Calendar", "CalendarDate", "Shape", "GtfsFeed",
    "LazyGtfsFeed", "TxcDocument", "CsvDocument", "JsonDocument", "TxcToGtfsConverter",
    "ConversionOptions", "ConversionResult", "ConversionStats", "Schedule", "ScheduleRow",
    "ValidationConfig", "ValidationResult", "DeadheadInferenceResult",
]


def test_module_has_the_22_classes_in_registration_order():
    # The classes added since come after them, so the first 22 keep their places.
    assert _core.__all__ == ALL_CLASSES + ["ArrowTable"]


@pytest.mark.parametrize(
    "member, doc",
    [
        (ValidationConfig, "Python wrapper for ValidationConfig."),
        (ValidationResult, "Python wrapper for ValidationResult."),
        (DeadheadInferenceResult, "Python wrapper for DeadheadInferenceResult."),
        (ValidationConfig.strict, "Create a strict validation config."),
        (ValidationConfig.lenient, "Create a lenient validation config."),
        (Schedule.validate, "Validate the schedule against GTFS data."),
        (Schedule.validate_structure, "Validate schedule structure (without GTFS)."),
        (Schedule.infer_deadheads, "Infer missing deadheads."),
        (ValidationResult.is_valid, "Check if validation passed."),
        (ValidationResult.blocks_validated, "Get number of blocks validated."),
        (DeadheadInferenceResult.incomplete_blocks, "Blocks that couldn't have deadheads inferred."),
    ],
)
def test_docstrings(member, doc):
    assert member.__doc__ == doc


@pytest.mark.parametrize(
    "member, signature",
    [
        (Schedule.validate, "($self, gtfs, config=None)"),
        (Schedule.validate_structure, "($self, config=None)"),
        (Schedule.infer_deadheads, "($self, gtfs=None, default_depot=None)"),
        (ValidationConfig.strict, "()"),
    ],
)
def test_text_signatures(member, signature):
    assert member.__text_signature__ == signature


# ---- ValidationConfig ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: ValidationConfig(), "ValidationConfig(gtfs_compliance=Standard)"),
        (lambda: ValidationConfig("STRICT"), "ValidationConfig(gtfs_compliance=Strict)"),
        (lambda: ValidationConfig(gtfs_compliance="Lenient"), "ValidationConfig(gtfs_compliance=Lenient)"),
        (ValidationConfig.strict, "ValidationConfig(gtfs_compliance=Strict)"),
        (ValidationConfig.lenient, "ValidationConfig(gtfs_compliance=Lenient)"),
    ],
)
def test_config_repr(make, text):
    assert repr(make()) == text


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"gtfs_compliance": "high"}, ValueError, "^Unknown compliance level: high$"),
        ({"gtfs_compliance": "medium"}, ValueError, "^Unknown compliance level: medium$"),
        ({"gtfs_compliance": 1}, TypeError, "gtfs_compliance"),
        ({"min_layover_seconds": -1}, OverflowError, "min_layover_seconds"),
        ({"time_tolerance_seconds": 2**32}, OverflowError, "time_tolerance_seconds"),
        ({"max_trip_duration_seconds": 1.5}, TypeError, "max_trip_duration_seconds"),
        ({"generate_warnings": 1}, TypeError, "generate_warnings"),
        ({"unknown": 1}, TypeError, "unknown"),
    ],
)
def test_config_argument_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        ValidationConfig(**kwargs)


def test_config_takes_its_ten_parameters_by_position():
    cfg = ValidationConfig("lenient", 1, 2, 3, 4, 5, 6, False, False, False)
    assert repr(cfg) == "ValidationConfig(gtfs_compliance=Lenient)"
    with pytest.raises(TypeError):
        ValidationConfig("lenient", 1, 2, 3, 4, 5, 6, False, False, False, None)


def test_result_classes_have_no_constructor():
    for cls in (ValidationResult, DeadheadInferenceResult):
        with pytest.raises(TypeError):
            cls()


# The configuration columns, seen through their effects on one schedule: block B1 of two trips
# 240 seconds apart lasting 3000 seconds, a 40-minute break, and block B2 with an overlap.
COLUMNS_ROWS = [
    row("06:00", "06:10", block="B1", trip="T1"),
    row("06:14", "06:50", block="B1", trip="T2"),
    row("07:00", "07:40", type="break", duty="D1"),
    row("08:00", "09:00", block="B2"),
    row("08:30", "11:01:40", block="B2"),
]


@pytest.mark.parametrize(
    "config, errors, warning_codes, blocks",
    [
        pytest.param(
            None,
            [("E200", "Layover 240 seconds (4.0 min) is less than minimum 300 seconds", "rows 0-1")],
            [],
            0,
            id="builtin_default",
        ),
        pytest.param(
            ValidationConfig(),
            [
                ("E100", "Row 1 starts at 30600 but previous row ends at 32400", "block: B2, row: 1"),
                ("E200", "Layover 240 seconds (4.0 min) is less than minimum 300 seconds", "rows 0-1"),
            ],
            ["W103", "W104", "W103", "W104"],
            2,
            id="constructor_default",
        ),
        pytest.param(
            ValidationConfig.strict(),
            [
                ("E100", "Block duration 3000 seconds (0.8 hours) is less than minimum 3600 seconds", "block: B1"),
                ("E100", "Row 1 starts at 30600 but previous row ends at 32400", "block: B2, row: 1"),
                ("E200", "Layover 240 seconds (4.0 min) is less than minimum 600 seconds", "rows 0-1"),
                ("E200", "Break duration 2400 seconds (40.0 min) is less than minimum 2700 seconds", "row 2"),
            ],
            ["W103", "W104", "W103", "W104", "W201", "W202", "W201", "W202"],
            2,
            id="strict",
        ),
        pytest.param(ValidationConfig.lenient(), [], [], 0, id="lenient"),
        pytest.param(
            ValidationConfig(min_layover_seconds=240, min_break_duration_seconds=2401,
                             validate_block_continuity=False, generate_warnings=False),
            [("E200", "Break duration 2400 seconds (40.0 min) is less than minimum 2401 seconds", "row 2")],
            [],
            0,
            id="thresholds_replaced",
        ),
    ],
)
def test_configuration_columns(config, errors, warning_codes, blocks):
    result = schedule(*COLUMNS_ROWS).validate_structure(config)
    assert findings(result.errors) == errors
    assert [w["code"] for w in result.warnings] == warning_codes
    assert (result.rows_validated, result.blocks_validated) == (5, blocks)
    assert result.is_valid is (not errors)
    assert (result.error_count, result.warning_count) == (len(errors), len(warning_codes))


def test_strict_and_lenient_trip_duration_limits():
    sched = schedule(row("06:00", "09:00:01", block="B1", trip="T1"))
    strict = sched.validate_structure(ValidationConfig.strict())
    assert ("E200", "Trip duration 10801 seconds (3.0 hours) exceeds maximum 10800 seconds", "row 0") in findings(strict.errors)
    lenient = schedule(row("06:00", "12:00:01", trip="T1")).validate_structure(ValidationConfig.lenient())
    assert findings(lenient.errors) == [("E200", "Trip duration 21601 seconds (6.0 hours) exceeds maximum 21600 seconds", "row 0")]


# ---- Block continuity ---------------------------------------------------------------------------

# Rows without trip identifiers: no business rule looks at them, so only block findings appear.
NO_DEPOT_WARNINGS = [("W103", "Block has no explicit pull-out row", "block: B1"),
                     ("W104", "Block has no explicit pull-in row", "block: B1")]


@pytest.mark.parametrize(
    "rows, expected",
    [
        pytest.param(
            [row("06:00", "07:00"), row("06:50", "07:30")],
            [("E100", "Row 1 starts at 24600 but previous row ends at 25200", "block: B1, row: 1")],
            id="overlap",
        ),
        pytest.param([row("06:00", "07:00"), row("07:00", "08:00")], [], id="back_to_back"),
        pytest.param([row("06:00"), row("06:30", "07:00")], [], id="previous_without_end"),
        pytest.param(
            [row("07:00", "08:00"), row("06:00", "09:00")],
            [("E100", "Row 1 starts at 25200 but previous row ends at 32400", "block: B1, row: 1")],
            id="sorted_by_start_first",
        ),
        pytest.param(
            [row("06:00", "07:00", end_place="DEPOT"), row("07:00", "08:00", start_place="Depot")],
            [("W101", "Location discontinuity: row 0 ends at 'DEPOT' but row 1 starts at 'Depot'", "block: B1, row: 0")],
            id="place_case_sensitive",
        ),
        pytest.param(
            [row("06:00", "07:00", end_place="A"), row("07:00", "08:00")], [], id="place_missing"
        ),
        pytest.param([row("06:00", "07:00"), row("07:50", "08:00")], [], id="gap_at_threshold"),
        pytest.param(
            [row("06:00", "07:00"), row("07:50:01", "08:00")],
            [("W102", "Large time gap of 3001 seconds (50.0 min) between rows 0 and 1", "block: B1, row: 0")],
            id="gap_one_second_over",
        ),
        pytest.param(
            [row("06:00", "07:00"), row("08:00:15", "08:10"), row("09:10:45", "09:20")],
            [("W102", "Large time gap of 3615 seconds (60.2 min) between rows 0 and 1", "block: B1, row: 0"),
             ("W102", "Large time gap of 3645 seconds (60.8 min) between rows 1 and 2", "block: B1, row: 1")],
            id="tenths_ties_to_even",
        ),
        pytest.param(
            [row("05:00", "22:00")],
            [("E100", "Block duration 61200 seconds (17.0 hours) exceeds maximum 57600 seconds", "block: B1")],
            id="block_too_long",
        ),
        pytest.param([row("05:00", "21:00")], [], id="block_at_maximum"),
        pytest.param(
            [row("05:00", "12:00"), row("13:00", "22:15")],
            [("W102", "Large time gap of 3600 seconds (60.0 min) between rows 0 and 1", "block: B1, row: 0"),
             ("E100", "Block duration 62100 seconds (17.2 hours) exceeds maximum 57600 seconds", "block: B1")],
            id="errors_before_warnings",
        ),
        pytest.param(
            [row("x", "y", end_place="A"), row("later", "", start_place="B")],
            [("W101", "Location discontinuity: row 0 ends at 'A' but row 1 starts at 'B'", "block: B1, row: 0")],
            id="no_parseable_times",
        ),
    ],
)
def test_block_continuity(rows, expected):
    result = schedule(*[dict(r, block="B1") for r in rows]).validate_structure(ValidationConfig())
    # Each list in the order found.
    assert findings(result.errors) == [f for f in expected if f[0].startswith("E")]
    assert findings(result.warnings) == [f for f in expected if f[0].startswith("W")] + NO_DEPOT_WARNINGS


def test_explicit_depot_movements_silence_their_warnings():
    result = schedule(
        row("05:40", "06:00", block="B1", type="pull_out"),
        row("06:00", "07:00", block="B1"),
        row("07:00", "07:20", block="B2", type="PI"),
    ).validate_structure(ValidationConfig())
    assert findings(result.warnings) == [("W104", "Block has no explicit pull-in row", "block: B1"),
                                         ("W103", "Block has no explicit pull-out row", "block: B2")]


def test_blocks_in_ascending_identifier_order_and_case_kept_apart():
    rows = [row("05:00", "22:00", block=b) for b in ("b1", "B2", "B1", "B10")]
    result = schedule(*rows).validate_structure(ValidationConfig(generate_warnings=False))
    assert [e["context"] for e in result.errors] == ["block: B1", "block: B10", "block: B2", "block: b1"]
    assert result.blocks_validated == 4


# ---- GTFS references ----------------------------------------------------------------------------

GTFS_ROWS = [
    row("06:00", "06:30", trip="T1", start_place="S1", end_place="S2", shape="SH1"),  # all found
    row("07:00", "07:30", trip="t1", start_place="X1", end_place="S1", shape="SHX"),  # trip, stop, shape
    row("08:00", "08:30", type="deadhead", trip="TX", start_place="X2", end_place="X3"),  # trip only
    row("09:00", "09:30", start_place="X4"),  # no trip id: no stop check
]


@pytest.mark.parametrize(
    "level, errors, warnings",
    [
        (
            "strict",
            [
                ("E001", "Trip ID 't1' not found in GTFS trips.txt", "row 1, field: trip_id"),
                ("E002", "Stop ID 'X1' not found in GTFS stops.txt", "row 1, field: start_place"),
                ("E003", "Shape ID 'SHX' not found in GTFS shapes.txt", "row 1, field: route_shape_id"),
                ("E004", "Trip ID 'TX' not found in GTFS trips.txt", "row 2, field: trip_id"),
            ],
            [],
        ),
        (
            "Standard",
            [],
            [
                ("W001", "Trip ID 't1' not found in GTFS", "row 1"),
                ("W002", "Stop ID 'X1' (start_place) not found in GTFS", "row 1"),
                ("W003", "Shape ID 'SHX' not found in GTFS", "row 1"),
                ("W001", "Trip ID 'TX' not found in GTFS", "row 2"),
            ],
        ),
        ("LENIENT", [], [("W003", "Shape ID 'SHX' not found in GTFS", "row 1")]),
    ],
)
def test_gtfs_references_per_compliance_level(level, errors, warnings):
    config = ValidationConfig(level, validate_block_continuity=False, validate_duty_constraints=False)
    result = schedule(*GTFS_ROWS).validate(feed(), config)
    assert findings(result.errors) == errors
    assert findings([w for w in result.warnings if w["code"] < "W100"]) == warnings
    assert all(e["category"] == "GtfsIntegrity" for e in result.errors)
    assert all(w["category"] == "GtfsReference" for w in result.warnings if w["code"] < "W100")


def test_gtfs_codes_numbered_by_position_then_family_codes():
    sched = schedule(
        row("06:00", "07:00", block="B1", trip="TA", start_place="S1", end_place="S1"),
        row("06:30", "07:30", block="B1", trip="TB", start_place="S1", end_place="S1"),
    )
    result = sched.validate(feed(), ValidationConfig("strict", generate_warnings=False))
    assert [e["code"] for e in result.errors] == ["E001", "E002", "E100"]
    assert [e["category"] for e in result.errors] == ["GtfsIntegrity", "GtfsIntegrity", "BlockContinuity"]


def test_gtfs_codes_never_take_another_familys_code():
    # 201 rows with an unknown trip each: the 100th and 200th integrity errors would be E100 and
    # E200, the codes of block continuity and business rules.
    sched = schedule(*(row("06:00", "06:30", trip=f"TX{i}") for i in range(201)))
    config = ValidationConfig("strict", generate_warnings=False, validate_block_continuity=False,
                              validate_duty_constraints=False)
    codes = [e["code"] for e in sched.validate(feed(), config).errors]
    assert len(codes) == len(set(codes)) == 201
    assert codes[98:101] == ["E099", "E0100", "E101"] and codes[198:] == ["E199", "E0200", "E201"]


def test_empty_feed_misses_every_trip_and_no_config_means_builtin_default():
    sched = schedule(row("06:00", "06:30", trip="T1", start_place="S1"), row("06:00", "06:30", trip="T2"))
    result = sched.validate(feed(stops=(), trips=(), shapes=()))
    # The built-in default collects no warnings at all, so the Standard-level findings vanish.
    assert (result.error_count, result.warning_count) == (0, 0)
    result = sched.validate(feed(stops=(), trips=(), shapes=()), ValidationConfig())
    assert [w["code"] for w in result.warnings] == ["W001", "W002", "W001", "W203", "W203"]


def test_empty_schedule_is_valid():
    result = Schedule().validate(feed(), ValidationConfig.strict())
    assert repr(result) == "ValidationResult(valid=true, errors=0, warnings=0)"
    assert (result.rows_validated, result.blocks_validated, result.errors, result.warnings) == (0, 0, [], [])


# ---- Business rules and duties ------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, expected",
    [
        pytest.param(
            [row("06:00", "10:01", trip="T1")],
            [("E200", "Trip duration 14460 seconds (4.0 hours) exceeds maximum 14400 seconds", "row 0")],
            id="trip_too_long",
        ),
        pytest.param([row("06:00", "10:00", trip="T1")], [], id="trip_at_maximum"),
        pytest.param([row("06:00", "11:00")], [], id="revenue_without_trip_id"),
        pytest.param(
            [row("23:00", "01:00", trip="T1")],
            [("E200", "Row ends at 01:00 before it starts at 23:00 (a time after midnight is written past 24:00)",
              "row 0")],
            id="end_before_start",
        ),
        pytest.param(
            [row("09:00", "09:10", type="relief")],
            [("E200", "Break duration 600 seconds (10.0 min) is less than minimum 1800 seconds", "row 0")],
            id="short_relief",
        ),
        pytest.param([row("09:00", "09:30", type="meal")], [], id="break_at_minimum"),
        pytest.param(
            [row("06:00", "08:00", trip="T1"), row("08:04", "09:00", trip="T2")],
            [("E200", "Layover 240 seconds (4.0 min) is less than minimum 300 seconds", "rows 0-1")],
            id="short_layover",
        ),
        pytest.param(
            [row("06:00", "08:00", trip="T1", block="B1"), row("08:04", "09:00", trip="T2", block="B2")],
            [("E200", "Layover 240 seconds (4.0 min) is less than minimum 300 seconds", "rows 0-1")],
            id="layover_across_blocks",
        ),
        pytest.param([row("06:00", "08:00", trip="T1"), row("08:05", "09:00", trip="T2")], [], id="layover_at_minimum"),
        pytest.param([row("06:00", "08:00", trip="T1"), row("08:00", "09:00", trip="T2")], [], id="back_to_back"),
        pytest.param([row("06:00", "08:00", trip="T1"), row("07:00", "09:00", trip="T2")], [], id="overlapping_trips"),
        pytest.param(
            [row("06:00", "08:00", trip="T1"), row("08:01", "08:02", type="dh"), row("08:04", "09:00", trip="T2")],
            [],
            id="deadhead_between",
        ),
    ],
)
def test_business_rules(rows, expected):
    result = schedule(*[dict(r, block=r.get("block", "B")) for r in rows]).validate_structure()
    assert findings(result.errors) == expected
    assert all(e["category"] == "BusinessRule" for e in result.errors)


@pytest.mark.parametrize(
    "config, reported",
    [
        pytest.param(ValidationConfig.strict, True, id="strict"),
        pytest.param(ValidationConfig, True, id="default"),
        pytest.param(lambda: None, True, id="no_config"),
        pytest.param(ValidationConfig.lenient, False, id="lenient"),
    ],
)
def test_row_ending_before_it_starts_at_each_level(config, reported):
    rows = [row("07:00", "07:10", block="B", type="dh"), row("07:30", "07:20", block="B", trip="T1"),
            row("07:40", "07:50", block="B", type="dh")]
    cfg = config()
    result = schedule(*rows).validate_structure() if cfg is None else schedule(*rows).validate_structure(cfg)
    ends = [(e["code"], e["context"], e["message"]) for e in result.errors if e["message"].startswith("Row ends")]
    expected = ("E200", "row 1", "Row ends at 07:20 before it starts at 07:30 (a time after midnight is written past 24:00)")
    assert ends == ([expected] if reported else [])


# Which rows count as the block's way out of and back to its depot GAR.
@pytest.mark.parametrize(
    "first, last, warned",
    [
        pytest.param(dict(start_place="GAR", end_place="S1"), dict(start_place="S2", end_place="GAR"), [],
                     id="untyped_rows_from_and_to_the_depot"),
        pytest.param(dict(type="dh", start_place="GAR", end_place="S1"), dict(type="dh", start_place="S2", end_place="GAR"),
                     [], id="deadheads_from_and_to_the_depot"),
        pytest.param(dict(type="pull_out", start_place="X", end_place="S1"), dict(type="pull_in", start_place="S2", end_place="Y"),
                     [], id="typed"),
        pytest.param(dict(start_place="S9", end_place="S1"), dict(start_place="S2", end_place="GAR"), ["W103"],
                     id="first_row_elsewhere"),
        pytest.param(dict(trip="T0", start_place="GAR", end_place="S1"), dict(trip="T9", start_place="S2", end_place="GAR"),
                     ["W103", "W104"], id="passenger_trips_at_the_depot_stop"),
        pytest.param(dict(type="break", start_place="GAR", end_place="GAR"), dict(type="relief", start_place="GAR", end_place="GAR"),
                     ["W103", "W104"], id="breaks_at_the_depot"),
    ],
)
def test_depot_rows_recognised_as_pull_out_and_pull_in(first, last, warned):
    rows = [row("06:00", "06:20", block="B1", depot="GAR", **first),
            row("06:30", "07:00", block="B1", depot="GAR", trip="T1", start_place="S1", end_place="S2"),
            row("07:10", "07:30", block="B1", depot="GAR", **last)]
    sched = schedule(*rows)
    result = sched.validate_structure(ValidationConfig())
    assert [w["code"] for w in result.warnings if w["code"] in ("W103", "W104")] == warned
    # Deadhead inference agrees: no pull-out or pull-in is added where the block has one.
    inferred = sched.infer_deadheads()
    assert (inferred.pull_out_count > 0, inferred.pull_in_count > 0) == ("W103" in warned, "W104" in warned)


def test_readme_sample_schedule_depot_rows_are_pull_out_and_pull_in():
    sample = Path(__file__).resolve().parent.parent / "examples" / "data" / "sample_schedule.csv"
    result = Schedule.from_csv(str(sample)).validate_structure(ValidationConfig())
    assert {(w["code"], w["context"]) for w in result.warnings if w["code"] in ("W103", "W104")} == {
        ("W103", "block: B2"), ("W104", "block: B2")}


DUTY_ROWS = [
    row("05:00", "09:00", duty="D1", block="B1", trip="T1"),
    row("09:00", "09:30", duty="D1", type="break"),
    row("09:30", "14:31", duty="D1", block="B1", trip="T2"),
]


def test_duty_length_and_continuous_driving():
    config = ValidationConfig(max_trip_duration_seconds=86400, validate_block_continuity=False, generate_warnings=False)
    result = schedule(*DUTY_ROWS).validate_structure(config)
    assert findings(result.errors) == [
        ("E200", "Duty length 34260 seconds (9.5 hours) exceeds maximum 32400 seconds", "duty D1"),
        ("E200", "Continuous driving 18060 seconds (5.0 hours) exceeds maximum 16200 seconds", "duty D1 piece 1"),
    ]
    # Duty checks are off in the built-in default.
    assert findings(schedule(*DUTY_ROWS).validate_structure().errors) == [
        ("E200", "Trip duration 18060 seconds (5.0 hours) exceeds maximum 14400 seconds", "row 2")
    ]


def test_duties_reported_in_ascending_identifier_order():
    rows = [row("05:00", "15:00", duty=d, type="layover") for d in ("Dz", "D10", "D2", "D1")]
    result = schedule(*rows).validate_structure(ValidationConfig(generate_warnings=False))
    assert [e["context"] for e in result.errors] == [
        "duty D1", "duty D1 piece 0", "duty D10", "duty D10 piece 0",
        "duty D2", "duty D2 piece 0", "duty Dz", "duty Dz piece 0",
    ]


def test_best_practice_warnings():
    sched = schedule(
        row("06:00", "06:30", trip="T1", block="B1", start_lat=51.5, start_lon=-0.1, end_lat=51.6, end_lon=-0.1),
        row("07:00", "07:30", trip="T2", start_lat=51.5, end_lat=51.6, end_lon=-0.1),
        row("08:00", "08:30", trip="T3", block="B1", start_lat=51.5, start_lon=-0.1),
        row("09:00", "09:30", type="deadhead"),
    )
    result = sched.validate_structure(ValidationConfig.strict())
    best = [(w["code"], w["message"], w["context"]) for w in result.warnings if w["category"] == "BestPractice"]
    assert best == [
        ("W201", "Revenue trip missing start coordinates", "row 1"),
        ("W202", "Revenue trip missing end coordinates", "row 2"),
        ("W203", "Revenue trip not assigned to any block", "row 1"),
    ]
    # ValidationConfig() warns about unassigned trips but not about coordinates.
    assert [w["code"] for w in sched.validate_structure(ValidationConfig(validate_block_continuity=False)).warnings] == ["W203"]


def test_warnings_off_and_fresh_lists():
    sched = schedule(*GTFS_ROWS)
    result = sched.validate(feed(), ValidationConfig(generate_warnings=False))
    assert result.warnings == [] and result.is_valid
    result = sched.validate(feed(), ValidationConfig("strict"))
    errors = result.errors
    assert list(errors[0]) == ["code", "category", "message", "context"]
    errors[0]["code"] = "changed"
    errors.clear()
    assert result.errors[0]["code"] == "E001" and result.error_count == 4


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.validate(None),
        lambda s: s.validate("feed.zip"),
        lambda s: s.validate(feed(), "strict"),
        lambda s: s.validate_structure(ValidationConfig, ),
        lambda s: s.infer_deadheads(default_depot=5),
        lambda s: s.infer_deadheads(Schedule()),
    ],
)
def test_wrong_argument_types(call):
    with pytest.raises(TypeError):
        call(schedule(row("06:00", "07:00", trip="T1")))


# ---- Deadhead inference -------------------------------------------------------------------------


def deadheads(result, kind):
    return [(d["block_id"], d["from_location"], d["to_location"], d["start_seconds"], d["end_seconds"])
            for d in getattr(result, kind)]


def test_pull_out_and_pull_in_without_feed():
    sched = schedule(
        row("06:00", "07:00", block="B1", trip="T1", depot="GAR", start_place="S1", end_place="S2"),
        row("00:10", "00:20", block="B2", trip="T2", depot="GAR", start_place="S1", end_place="S2"),
        row("4294967000", "4294967200", block="B3", trip="T3", depot="GAR", start_place="S1", end_place="S2"),
    )
    result = sched.infer_deadheads()
    assert deadheads(result, "pull_outs") == [
        ("B1", "GAR", "S1", 20700, 21600),
        ("B2", "GAR", "S1", 0, 600),
        ("B3", "GAR", "S1", 4294966100, 4294967000),
    ]
    # A pull-in past the end of the 32-bit range is held at its top.
    assert deadheads(result, "pull_ins") == [
        ("B1", "S2", "GAR", 25200, 26100),
        ("B2", "S2", "GAR", 1200, 2100),
        ("B3", "S2", "GAR", 4294967200, 4294967295),
    ]
    assert repr(result) == "DeadheadInferenceResult(pull_outs=3, pull_ins=3, interlinings=0)"
    assert (result.pull_out_count, result.pull_in_count, result.interlining_count, result.total_count) == (3, 3, 0, 6)


def haversine_seconds(a, b, speed=8.33):
    (lat1, lon1), (lat2, lon2) = a, b
    r = 0.017453292519943295
    p1, p2, l1, l2 = lat1 * r, lat2 * r, lon1 * r, lon2 * r
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin((l2 - l1) / 2) ** 2
    return int(2 * math.asin(math.sqrt(h)) * 6371000 / speed)


def test_running_times_from_stop_positions():
    gar, s1, s2 = (51.5, -0.1), (51.57494, -0.1), (51.52, -0.12)
    gtfs = feed(stops=(("GAR", *gar), ("S1", *s1), ("S2", *s2), ("S2", 51.53, -0.12)))
    s2 = (51.53, -0.12)  # a repeated identifier keeps the last position
    assert haversine_seconds(gar, s1) == 1000
    sched = schedule(
        row("06:00", "07:00", block="B1", trip="T1", depot="GAR", start_place="S1", end_place="S2"),
        row("08:00", "09:00", block="B1", trip="T2", start_place="X", end_place="S2"),
    )
    result = sched.infer_deadheads(gtfs)
    [pull_out] = result.pull_outs
    assert pull_out == {
        "kind": "pull_out", "block_id": "B1", "from_location": "GAR", "to_location": "S1",
        "from_lat": None, "from_lon": None, "to_lat": s1[0], "to_lon": s1[1],
        "start_seconds": 21600 - 1000, "end_seconds": 21600,
        "previous_trip_id": None, "next_trip_id": None, "inferred": True,
    }
    [pull_in] = result.pull_ins
    assert (pull_in["from_lat"], pull_in["from_lon"], pull_in["to_lat"]) == (s2[0], s2[1], None)
    assert pull_in["end_seconds"] == 32400 + haversine_seconds(s2, gar)
    [inter] = result.interlinings
    assert inter == {
        "kind": "interlining", "block_id": "B1", "from_location": "S2", "to_location": "X",
        "from_lat": s2[0], "from_lon": s2[1], "to_lat": None, "to_lon": None,
        "start_seconds": 25200, "end_seconds": 28800,
        "previous_trip_id": "T1", "next_trip_id": "T2", "inferred": True,
    }
    # A place the feed does not know runs 900 seconds.
    result = schedule(row("06:00", "07:00", block="B1", trip="T1", depot="NOWHERE", start_place="S1")).infer_deadheads(gtfs)
    assert deadheads(result, "pull_outs") == [("B1", "NOWHERE", "S1", 20700, 21600)]


@pytest.mark.parametrize(
    "end, next_start, next_place, expected",
    [
        ("07:00", "07:01", "B", []),
        ("07:00", "07:01:01", "B", [("B1", "A", "B", 25200, 25261)]),
        ("07:00", "09:00", "A", []),
        ("07:00", "06:30", "B", []),
        ("soon", "07:30", "B", [("B1", "A", "B", None, None)]),
    ],
)
def test_interlining_threshold(end, next_start, next_place, expected):
    sched = schedule(
        row("06:00", end, block="B1", trip="T1", depot="GAR", end_place="A"),
        row("05:00", "05:01", block="B1", type="deadhead", start_place="Q", end_place="R"),
        row(next_start, "10:00", block="B1", trip="T2", start_place=next_place),
    )
    assert deadheads(sched.infer_deadheads(), "interlinings") == expected


def test_inference_per_block_rules():
    sched = schedule(
        # B1: an explicit pull-out, even after the first trip, stops the inferred one.
        row("06:00", "07:00", block="B1", trip="T1", depot="GAR", start_place="S1", end_place="S2"),
        row("07:00", "07:10", block="B1", type="pullout"),
        # B2: a first trip without start place gets no pull-out and is not incomplete.
        row("06:00", "07:00", block="B2", trip="T2", depot="GAR", end_place="S2"),
        # B3: no depot; its trips would interline.
        row("06:00", "07:00", block="B3", trip="T4", end_place="A"),
        row("08:00", "09:00", block="B3", trip="T5", start_place="B"),
        # B0: no revenue trips at all.
        row("06:00", "07:00", block="B0", depot="GAR"),
    )
    result = sched.infer_deadheads()
    assert result.pull_outs == [] and result.interlinings == []
    assert deadheads(result, "pull_ins") == [("B1", "S2", "GAR", 25200, 26100), ("B2", "S2", "GAR", 25200, 26100)]
    assert result.incomplete_blocks == ["B3"]
    with_default = sched.infer_deadheads(None, "HQ")
    assert with_default.incomplete_blocks == [] and with_default.pull_outs == []
    assert deadheads(with_default, "pull_ins") == deadheads(result, "pull_ins")
    assert deadheads(with_default, "interlinings") == [("B3", "A", "B", 25200, 28800)]


def test_native_checks(build_native):
    exe = build_native(
        "schedule_validation_checks",
        ["core", "schedule/model.cpp", "schedule/row_groups.cpp", "schedule/validation", "schedule/validation/rules", "schedule/deadhead"],
    )
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
