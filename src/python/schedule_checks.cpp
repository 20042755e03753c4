// ValidationConfig, ValidationResult and DeadheadInferenceResult, and the Schedule methods that
// produce the results.
#include "python/schedule_checks.hpp"

#include "python/classes.hpp"
#include "python/gtfs_feed.hpp"
#include "schedule/deadhead/inferrer.hpp"
#include "schedule/validation/validator.hpp"

namespace velora_py {

namespace vs = velora_schedule;

// These three wrappers each hold one value that the Python classes read through properties; none
// of them is changed after creation.
struct ValidationConfigValue {
    vs::ValidationConfig config;
};
struct ValidationResultValue {
    vs::ValidationResult result;
};
struct DeadheadInferenceResultValue {
    vs::DeadheadInferenceResult result;
};

namespace {

// Used for both errors and warnings. Each finding becomes a dict with the keys code, category,
// message and context, and the category is given by its display name rather than its enum value.
template <class Finding>
PyObject* finding_list(const std::vector<Finding>& findings) {
    return to_py_list(findings, [](const Finding& f) {
        return Dict()
            .set("code", to_py(f.code))
            .set("category", to_py(vs::display_name(f.category)))
            .set("message", to_py(f.message))
            .set("context", to_py(f.context))
            .release();
    });
}

// An absent time becomes None instead of 0, so a missing value stays distinct from midnight.
PyObject* optional_uint(std::optional<uint32_t> v) {
    return v ? to_py_uint(*v) : none();
}

// The switch covers the three kinds; a value outside them falls through to the empty string.
std::string_view kind_text(vs::DeadheadKind k) {
    switch (k) {
        case vs::DeadheadKind::PullOut:
            return "pull_out";
        case vs::DeadheadKind::PullIn:
            return "pull_in";
        case vs::DeadheadKind::Interlining:
            return "interlining";
    }
    return "";
}

// Each deadhead becomes a dict with thirteen keys in this fixed order. Start and end seconds are
// None when absent.
PyObject* deadhead_list(const std::vector<vs::Deadhead>& deadheads) {
    return to_py_list(deadheads, [](const vs::Deadhead& d) {
        return Dict()
            .set("kind", to_py(kind_text(d.kind)))
            .set("block_id", to_py(d.block_id))
            .set("from_location", to_py(d.from_location))
            .set("to_location", to_py(d.to_location))
            .set("from_lat", to_py(d.from_lat))
            .set("from_lon", to_py(d.from_lon))
            .set("to_lat", to_py(d.to_lat))
            .set("to_lon", to_py(d.to_lon))
            .set("start_seconds", optional_uint(d.start_seconds))
            .set("end_seconds", optional_uint(d.end_seconds))
            .set("previous_trip_id", to_py(d.previous_trip_id))
            .set("next_trip_id", to_py(d.next_trip_id))
            .set("inferred", to_py(d.inferred))
            .release();
    });
}

// Without a config this uses `builtin_default`, not the `python_default` that `ValidationConfig()`
// starts from. These are separate functions, so passing `ValidationConfig()` is not guaranteed to
// match passing nothing.
vs::ValidationConfig config_or_default(const std::optional<Instance<ValidationConfigValue>>& c) {
    return c ? c->value->config : vs::ValidationConfig::builtin_default();
}

// A static method needs no instance and takes no arguments.
PyObject* strict_config(const Args& a) {
    a.none();
    return wrap(ValidationConfigValue{vs::ValidationConfig::strict()});
}

PyObject* lenient_config(const Args& a) {
    a.none();
    return wrap(ValidationConfigValue{vs::ValidationConfig::lenient()});
}

// Every argument is optional. The config starts from `python_default` and only the arguments given
// override it. For example, `ValidationConfig(min_layover_seconds=300)` changes that one field and
// keeps every other default.
ValidationConfigValue new_config(const Args& a) {
    using D = std::optional<uint32_t>;
    using B = std::optional<bool>;
    auto [compliance, min_layover, max_trip, max_duty, max_driving, min_break, tolerance,
          block_continuity, duty_constraints, warnings] =
        a.bind<std::optional<std::string_view>, D, D, D, D, D, D, B, B, B>(
            {"gtfs_compliance", "min_layover_seconds", "max_trip_duration_seconds",
             "max_duty_length_seconds", "max_continuous_driving_seconds",
             "min_break_duration_seconds", "time_tolerance_seconds", "validate_block_continuity",
             "validate_duty_constraints", "generate_warnings"});
    vs::ValidationConfig c = vs::ValidationConfig::python_default();
    if (compliance) {
        // The level text is parsed first. An unrecognised name such as "extreme" raises ValueError
        // with that name in the message, and no config object is created.
        auto level = vs::parse_compliance_level(*compliance);
        if (!level)
            raise(PyExc_ValueError, "Unknown compliance level: " + std::string(*compliance));
        c.gtfs_compliance = *level;
    }
    if (min_layover) c.min_layover_seconds = *min_layover;
    if (max_trip) c.max_trip_duration_seconds = *max_trip;
    if (max_duty) c.max_duty_length_seconds = *max_duty;
    if (max_driving) c.max_continuous_driving_seconds = *max_driving;
    if (min_break) c.min_break_duration_seconds = *min_break;
    if (tolerance) c.time_tolerance_seconds = *tolerance;
    if (block_continuity) c.validate_block_continuity = *block_continuity;
    if (duty_constraints) c.validate_duty_constraints = *duty_constraints;
    if (warnings) c.generate_warnings = *warnings;
    return {c};
}

}  // namespace

// `gtfs` is required here. Validation forces the schedule's rows, so after this call the schedule
// stays in row form.
PyObject* validate_schedule(ScheduleValue& self, const Args& a) {
    auto [gtfs, config] =
        a.bind<Instance<GtfsFeedValue>, std::optional<Instance<ValidationConfigValue>>>(
            {"gtfs", "config"});
    vs::Validator validator(config_or_default(config));
    return wrap(ValidationResultValue{validator.validate(self.with_rows(), gtfs.value->feed)});
}

// The same as `validate`, but checks structure alone and needs no feed. It also forces rows.
PyObject* validate_schedule_structure(ScheduleValue& self, const Args& a) {
    auto [config] = a.bind<std::optional<Instance<ValidationConfigValue>>>({"config"});
    vs::Validator validator(config_or_default(config));
    return wrap(ValidationResultValue{validator.validate_structure(self.with_rows())});
}

// Both arguments are optional. `default_depot` is copied into Text before the inferrer is built;
// the rest of the inference config keeps its defaults.
PyObject* infer_schedule_deadheads(ScheduleValue& self, const Args& a) {
    auto [gtfs, default_depot] =
        a.bind<std::optional<Instance<GtfsFeedValue>>, std::optional<std::string_view>>(
            {"gtfs", "default_depot"});
    vs::InferenceConfig config;
    if (default_depot) config.default_depot = velora_core::Text(*default_depot);
    // With a feed, the inferrer is built by `with_gtfs` and given the GTFS feed; without one, it
    // works from the schedule and config only.
    auto inferrer = gtfs ? vs::DeadheadInferrer::with_gtfs(std::move(config), gtfs->value->feed)
                         : vs::DeadheadInferrer(std::move(config));
    return wrap(DeadheadInferenceResultValue{inferrer.infer(self.with_rows())});
}

// Registers three classes. Only ValidationConfig gets a constructor here; the two result classes
// come from the Schedule methods.
void add_schedule_checks(PyObject* m) {
    ClassDef<ValidationConfigValue>("ValidationConfig", "Python wrapper for ValidationConfig.")
        .constructor(
            "(gtfs_compliance=None, min_layover_seconds=None, max_trip_duration_seconds=None, "
            "max_duty_length_seconds=None, max_continuous_driving_seconds=None, "
            "min_break_duration_seconds=None, time_tolerance_seconds=None, "
            "validate_block_continuity=None, validate_duty_constraints=None, "
            "generate_warnings=None)",
            &new_config)
        .static_method<"strict", &strict_config>(
            "strict()\n--\n\nCreate a strict validation config.")
        .static_method<"lenient", &lenient_config>(
            "lenient()\n--\n\nCreate a lenient validation config.")
        .repr([](const ValidationConfigValue& v) {
            return Repr("ValidationConfig")
                .name("gtfs_compliance", vs::display_name(v.config.gtfs_compliance))
                .finish();
        })
        .add_to(m);

    using R = ValidationResultValue;
    // The counts are the sizes of the error and warning lists. The `errors` and `warnings`
    // properties build a new list of dicts on each access.
    ClassDef<R>("ValidationResult", "Python wrapper for ValidationResult.")
        .property(
            "is_valid", [](const R& v) { return to_py(v.result.is_valid()); },
            "Check if validation passed.")
        .property(
            "error_count", [](const R& v) { return to_py_uint(v.result.errors.size()); },
            "Get error count.")
        .property(
            "warning_count", [](const R& v) { return to_py_uint(v.result.warnings.size()); },
            "Get warning count.")
        .property(
            "errors", [](const R& v) { return finding_list(v.result.errors); }, "Get all errors.")
        .property(
            "warnings", [](const R& v) { return finding_list(v.result.warnings); },
            "Get all warnings.")
        .property(
            "rows_validated", [](const R& v) { return to_py_uint(v.result.rows_validated); },
            "Get number of rows validated.")
        .property(
            "blocks_validated", [](const R& v) { return to_py_uint(v.result.blocks_validated); },
            "Get number of blocks validated.")
        .repr([](const R& v) {
            return Repr("ValidationResult")
                .boolean("valid", v.result.is_valid())
                .integer("errors", v.result.errors.size())
                .integer("warnings", v.result.warnings.size())
                .finish();
        })
        .add_to(m);

    using D = DeadheadInferenceResultValue;
    // The three counts are the sizes of their lists; `total_count` comes from the result itself.
    ClassDef<D>("DeadheadInferenceResult", "Python wrapper for DeadheadInferenceResult.")
        .property(
            "pull_out_count", [](const D& v) { return to_py_uint(v.result.pull_outs.size()); },
            "Number of inferred pull-outs.")
        .property(
            "pull_in_count", [](const D& v) { return to_py_uint(v.result.pull_ins.size()); },
            "Number of inferred pull-ins.")
        .property(
            "interlining_count",
            [](const D& v) { return to_py_uint(v.result.interlinings.size()); },
            "Number of inferred interlinings.")
        .property(
            "total_count", [](const D& v) { return to_py_uint(v.result.total_count()); },
            "Total count of inferred deadheads.")
        .property(
            "incomplete_blocks",
            [](const D& v) { return to_py_str_list(v.result.incomplete_blocks); },
            "Blocks that couldn't have deadheads inferred.")
        .property(
            "pull_outs", [](const D& v) { return deadhead_list(v.result.pull_outs); },
            "Inferred pull-outs.")
        .property(
            "pull_ins", [](const D& v) { return deadhead_list(v.result.pull_ins); },
            "Inferred pull-ins.")
        .property(
            "interlinings", [](const D& v) { return deadhead_list(v.result.interlinings); },
            "Inferred interlinings.")
        .repr([](const D& v) {
            return Repr("DeadheadInferenceResult")
                .integer("pull_outs", v.result.pull_outs.size())
                .integer("pull_ins", v.result.pull_ins.size())
                .integer("interlinings", v.result.interlinings.size())
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
