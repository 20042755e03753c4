// TxcToGtfsConverter, ConversionOptions, ConversionResult and ConversionStats: TXC to GTFS
// conversion from Python. The conversion itself runs without the interpreter lock, on native
// copies of the documents; `convert_files` reads, parses and converts whole downloads on native
// threads, taking the lock back only to report progress.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "convert/converter.hpp"
#include "convert/pipeline.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"
#include "python/classes.hpp"
#include "python/frame.hpp"
#include "python/gtfs_feed.hpp"
#include "stops/load.hpp"

namespace velora_py {

using velora_convert::ConversionOptions;
using velora_convert::ConversionResult;
using velora_convert::ConversionStats;
using velora_convert::TxcToGtfsConverter;
using velora_txc::TxcDocument;

// Each native type shares its name with its Python class, hence the Value wrappers.
struct ConversionOptionsValue {
    ConversionOptions options;
};
struct TxcToGtfsConverterValue {
    TxcToGtfsConverter converter;
};
struct ConversionResultValue {
    ConversionResult result;
    // Filled by convert_files only: the sources skipped, and the document of each warning.
    std::vector<velora_convert::SourceFailure> failures = {};
    std::vector<std::string> warning_sources = {};
    std::vector<velora_convert::DocumentSummary> documents = {};
};
struct ConversionStatsValue {
    ConversionStats stats;
};

// A path given as a str or an os.PathLike object whose __fspath__ gives a str.
struct FsPath {
    std::string value;
};
template <>
struct Converter<FsPath> {
    static FsPath from(PyObject* o, const Name& name) {
        if (!o || !(PyUnicode_Check(o) || PyObject_HasAttrString(o, "__fspath__")) ||
            PyBytes_Check(o))
            raise_argument_type(name, "str or os.PathLike", o);
        Ref text = Ref::checked(PyOS_FSPath(o));
        if (!PyUnicode_Check(text.get())) raise_argument_type(name, "str or os.PathLike", o);
        return {Converter<Path>::from(text.get(), name).value};
    }
};

namespace {

// A text as a message shows it: in single quotes, like Python's repr of a plain string.
std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The stop locations of a file, loaded without the interpreter lock. The error names the file:
// FileNotFoundError when nothing is there, OSError when it cannot be read, ValueError when it is
// not a stop source or its content is malformed.
std::shared_ptr<const velora_stops::StopLocations> load_locations(const std::string& path) {
    auto loaded = without_gil(
        [](std::string p) -> std::expected<velora_stops::StopLocations, velora_stops::LoadError> {
            return velora_stops::load_stop_locations(p);
        },
        path);
    if (!loaded) {
        using Kind = velora_stops::LoadError::Kind;
        Kind k = loaded.error().kind;
        raise(k == Kind::NotFound ? PyExc_FileNotFoundError
              : k == Kind::Io     ? PyExc_OSError
                                  : PyExc_ValueError,
              loaded.error().message);
    }
    return std::make_shared<const velora_stops::StopLocations>(std::move(*loaded));
}

ConversionOptionsValue new_options(const Args& a) {
    auto [include_shapes, start, end, region, timezone, agency_url, fidelity, stop_locations] =
        a.bind<std::optional<bool>, std::optional<std::string>, std::optional<std::string>,
               std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
               std::optional<std::string>, std::optional<FsPath>>(
            {"include_shapes", "calendar_start", "calendar_end", "region", "default_timezone",
             "default_agency_url", "fidelity", "stop_locations"});
    ConversionOptions o = ConversionOptions::default_();
    if (fidelity) {
        auto f = velora_convert::parse_fidelity(*fidelity);
        if (!f)
            raise(PyExc_ValueError, "fidelity must be 'basic' or 'full', not " + quoted(*fidelity));
        o.fidelity = *f;
    }
    // "auto": each document's region from its own stops.
    const bool region_auto = region && velora_convert::is_auto_region(*region);
    // In full mode the region decides the bank holidays: a text naming no region is an error,
    // not a quiet England.
    if (region && !region_auto && o.fidelity == velora_convert::Fidelity::Full &&
        !velora_convert::parse_region(*region))
        raise(PyExc_ValueError,
              "region must name England, Scotland, Wales or Northern Ireland, or be 'auto', not " +
                  quoted(*region));
    o.include_shapes = include_shapes.value_or(false);
    // The start date is parsed first, so its error is the one raised when both are bad.
    for (auto [text, field, what] : {std::tuple{&start, &o.calendar_start, "Invalid start date: "},
                                     std::tuple{&end, &o.calendar_end, "Invalid end date: "}}) {
        if (!*text) continue;
        auto d = velora_convert::parse_option_date(**text);
        if (!d) raise(PyExc_RuntimeError, std::string(what) + d.error());
        *field = *d;
    }
    if (region_auto)
        o.region_auto = true;
    else if (region)
        o.region = velora_convert::region_from_text(*region);
    if (timezone) o.default_timezone = velora_core::Text(*timezone);
    if (agency_url) o.default_agency_url = velora_core::Text(*agency_url);
    // Loaded last, so that a bad date is reported without reading a large file first.
    if (stop_locations) {
        o.stop_locations = load_locations(stop_locations->value);
        o.stop_locations_path = std::move(stop_locations->value);
    }
    return {std::move(o)};
}

TxcToGtfsConverterValue new_converter(const Args& a) {
    auto [options] = a.bind<std::optional<Instance<ConversionOptionsValue>>>({"options"});
    // The converter keeps its own copy: later use of the options object changes nothing here.
    return {TxcToGtfsConverter(options ? options->value->options : ConversionOptions::default_())};
}

PyObject* result_object(std::expected<ConversionResult, velora_core::AdapterError>&& r) {
    return wrap(ConversionResultValue{unwrap(std::move(r), PyExc_RuntimeError)});
}

PyObject* convert(TxcToGtfsConverterValue& self, const Args& a) {
    // The document is copied while the lock is held; the conversion runs on the copy without it.
    auto [document] = a.bind<Copy<TxcDocument>>({"document"});
    return result_object(
        without_gil([](TxcToGtfsConverter c, TxcDocument d) { return c.convert(std::move(d)); },
                    self.converter, std::move(document.value)));
}

PyObject* convert_batch(TxcToGtfsConverterValue& self, const Args& a) {
    auto [documents] = a.bind<Copies<TxcDocument>>({"documents"});
    return result_object(
        without_gil([](TxcToGtfsConverter c,
                       std::vector<TxcDocument> d) { return c.convert_batch(std::move(d)); },
                    self.converter, std::move(documents.items)));
}

// ---- convert_files ----

// Paths of sources: one str, bytes or os.PathLike, or a sequence of them; each in the file-system
// encoding.
struct SourcePaths {
    std::vector<std::string> paths;
};
// A callable argument, borrowed for the call.
struct Callable {
    PyObject* object;
};

}  // namespace

template <>
struct Converter<SourcePaths> {
    static std::string one(PyObject* o, const Name& name) {
        Ref path = Ref::steal(PyOS_FSPath(o));
        if (!path) {
            PyErr_Clear();
            raise_argument_type(name, "str or os.PathLike", o);
        }
        Ref encoded = PyUnicode_Check(path.get())
                          ? Ref::checked(PyUnicode_EncodeFSDefault(path.get()))
                          : path;
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) throw PyErrorSet{};
        std::string value(data, static_cast<size_t>(size));
        if (value.find('\0') != std::string::npos)
            raise(PyExc_ValueError, "source path contains a NUL character");
        return value;
    }
    static SourcePaths from(PyObject* o, const Name& name) {
        if (o &&
            (PyUnicode_Check(o) || PyBytes_Check(o) || PyObject_HasAttrString(o, "__fspath__")))
            return {{one(o, name)}};
        Ref items = sequence_items(o, name);
        Py_ssize_t n = PyTuple_Size(items.get());
        SourcePaths out;
        Name item = name;
        for (Py_ssize_t i = 0; i < n; ++i) {
            item.item = i;
            out.paths.push_back(one(PyTuple_GetItem(items.get(), i), item));
        }
        return out;
    }
};

template <>
struct Converter<Callable> {
    static Callable from(PyObject* o, const Name& name) {
        if (!o || !PyCallable_Check(o)) raise_argument_type(name, "callable", o);
        return {o};
    }
};

namespace {

// A path or ZIP member name as Python shows file names: undecodable bytes kept as surrogates.
PyObject* file_name(std::string_view name) {
    return PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

// A name or message of the failures and warnings lists: UTF-8, with every byte that is not
// shown as U+FFFD, the same way for each. A name may be a ZIP member's, flagged UTF-8 or not,
// and messages quote names: a strict decoding would fail the whole list over one of them, and
// surrogates would fail the first print or CSV file they reach.
PyObject* readable(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

[[noreturn]] void raise_missing(const velora_convert::ConversionPipeline::MissingSource& m) {
    // OSError picks the subclass from the number (FileNotFoundError for ENOENT).
    Ref error = Ref::checked(PyObject_CallFunction(PyExc_OSError, "isN", m.errnum,
                                                   std::strerror(m.errnum), file_name(m.path)));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    throw PyErrorSet{};
}

// The driver converts for this long between two progress reports.
constexpr std::chrono::milliseconds kProgressEvery{200};

PyObject* convert_files(TxcToGtfsConverterValue& self, const Args& a) {
    using velora_convert::ConversionPipeline;
    using Pipeline = std::shared_ptr<ConversionPipeline>;
    auto [sources, jobs, progress] =
        a.bind<SourcePaths, std::optional<long long>, std::optional<Callable>>(
            {"sources", "jobs", "progress"});
    ConversionPipeline::Limits limits;
    if (jobs) {
        if (*jobs < 1 || *jobs > 1024) raise(PyExc_ValueError, "jobs must be between 1 and 1024");
        limits.jobs = static_cast<unsigned>(*jobs);
    }
    auto started = without_gil(
        [](TxcToGtfsConverter c, std::vector<std::string> paths, ConversionPipeline::Limits l) {
            return ConversionPipeline::start(std::move(c), paths, l);
        },
        self.converter, std::move(sources.paths), limits);
    if (!started) raise_missing(started.error());
    Pipeline pipeline(std::move(*started));
    try {
        for (;;) {
            auto p = without_gil([](Pipeline p) { return p->step(kProgressEvery); }, pipeline);
            if (progress)
                Ref::checked(PyObject_CallFunction(progress->object, "KKKK", p.files_done,
                                                   p.files_total, p.bytes_done, p.bytes_total));
            if (PyErr_CheckSignals() < 0) throw PyErrorSet{};
            if (p.finished) break;
        }
    } catch (...) {
        // The workers are stopped and joined without the lock (they never need it); the
        // Python error stays set on this thread meanwhile.
        without_gil([](Pipeline p) { p.reset(); }, std::move(pipeline));
        throw;
    }
    auto r = without_gil(
        [](Pipeline p) {
            auto result = p->finish();
            p.reset();
            return result;
        },
        std::move(pipeline));
    return wrap(ConversionResultValue{std::move(r.conversion), std::move(r.failures),
                                      std::move(r.warning_sources), std::move(r.documents)});
}

PyObject* failure_list(const ConversionResultValue& v) {
    return to_py_list(v.failures, [](const velora_convert::SourceFailure& f) {
        return Py_BuildValue("(NN)", readable(f.name), readable(f.message));
    });
}

PyObject* document_list(const ConversionResultValue& v) {
    auto strings = [](const std::vector<std::string>& items) {
        return to_py_list(items, [](const std::string& s) { return to_py(s); });
    };
    return to_py_list(v.documents, [&](const velora_convert::DocumentSummary& d) {
        return Py_BuildValue("(NNNN)", file_name(d.name), strings(d.operator_names),
                             strings(d.service_codes), to_py_uint(d.vehicle_journeys));
    });
}

PyObject* warning_details(const ConversionResultValue& v) {
    const auto& ws = v.result.warnings;
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(ws.size())));
    for (size_t i = 0; i < ws.size(); ++i) {
        PyObject* source = i < v.warning_sources.size() ? readable(v.warning_sources[i]) : none();
        PyObject* item =
            Py_BuildValue("(NNN)", source, readable(ws[i].code), readable(ws[i].message));
        if (!item) throw PyErrorSet{};
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The warnings as a CSV file (file, code, message), replaced whole or not at all. The texts are
// those of warning_details, so that a name reads the same in both; quoted where needed, as
// Python's csv module does.
PyObject* write_warnings(ConversionResultValue& v, const Args& a) {
    auto [path] = a.bind<FsPath>({"path"});
    Ref details = Ref::checked(warning_details(v));
    std::string text;
    velora_io::CsvWriter w(text);
    for (std::string_view h : {"file", "code", "message"}) w.field(h);
    w.end_record();
    auto utf8 = [](PyObject* o) -> std::string_view {
        if (o == Py_None) return {};
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(o, &n);
        if (!p) throw PyErrorSet{};
        return {p, static_cast<size_t>(n)};
    };
    const Py_ssize_t count = PyList_Size(details.get());
    w.expect(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GetItem(details.get(), i);  // borrowed: (source, code, message)
        for (Py_ssize_t k = 0; k < 3; ++k) w.field(utf8(PyTuple_GetItem(item, k)));
        w.end_record();
    }
    SignalCheck stop_on_signal;
    unwrap(velora_io::write_file(path.value, text), PyExc_OSError);
    return none();
}

PyObject* warning_messages(const ConversionResultValue& v) {
    return to_py_list(v.result.warnings,
                      [](const velora_core::Warning& w) { return readable(w.message); });
}

}  // namespace

void add_conversion_classes(PyObject* m) {
    ClassDef<TxcToGtfsConverterValue>("TxcToGtfsConverter", "TXC to GTFS converter.")
        .constructor("(options=None)", &new_converter)
        .method<"convert", &convert>(
            "convert($self, document)\n--\n\nConvert a TXC document to GTFS.")
        .method<"convert_batch", &convert_batch>(
            "convert_batch($self, documents)\n--\n\nConvert multiple TXC documents to a single "
            "GTFS "
            "feed.")
        .method<"convert_files", &convert_files>(
            "convert_files($self, sources, jobs=None, progress=None)\n--\n\n"
            "Convert TXC files, directories (searched for *.xml) and ZIP archives (their *.xml\n"
            "members, and ZIPs inside them) to a single GTFS feed, reading and parsing on `jobs`\n"
            "threads (default: every core) and converting in source order. A source that cannot\n"
            "be read or parsed, is not TransXChange or gives no trip is skipped and listed in the\n"
            "result's `failures` with the reason. `progress`, if\n"
            "given, is called as progress(files_done, files_total, bytes_done, bytes_total)\n"
            "several times a second; an exception it raises stops the run.")
        .repr([](const TxcToGtfsConverterValue&) { return std::string("TxcToGtfsConverter()"); })
        .add_to(m);

    ClassDef<ConversionOptionsValue>("ConversionOptions", "Python wrapper for conversion options.")
        .constructor(
            "(include_shapes=False, calendar_start=None, calendar_end=None, region='england', "
            "default_timezone='Europe/London', default_agency_url='https://agency.example.com/', "
            "fidelity='basic', stop_locations=None)",
            &new_options)
        .property("include_shapes",
                  [](const ConversionOptionsValue& v) { return to_py(v.options.include_shapes); })
        .property(
            "fidelity",
            [](const ConversionOptionsValue& v) {
                return to_py(velora_convert::text(v.options.fidelity));
            },
            "'basic' or 'full'.")
        .property(
            "stop_locations",
            [](const ConversionOptionsValue& v) { return to_py(v.options.stop_locations_path); },
            "The path the stop locations were loaded from, or None.")
        .repr([](const ConversionOptionsValue& v) {
            Repr r("ConversionOptions");
            r.boolean("include_shapes", v.options.include_shapes)
                .name("region", v.options.region_auto
                                    ? std::string_view("Auto")
                                    : velora_convert::display_name(v.options.region));
            // Basic options show as they always have.
            if (v.options.fidelity == velora_convert::Fidelity::Full) r.name("fidelity", "Full");
            return r.finish();
        })
        .add_to(m);

    ClassDef<ConversionResultValue>("ConversionResult", "Python wrapper for conversion result.")
        .property("feed", [](const ConversionResultValue& v) { return wrap_feed(v.result.feed); })
        .property("warnings", [](const ConversionResultValue& v) { return warning_messages(v); })
        .property(
            "warning_details", [](const ConversionResultValue& v) { return warning_details(v); },
            "The warnings as (source, code, message) tuples; source is the document's file (or\n"
            "archive path and member) for a result of convert_files, else None.")
        .property(
            "failures", [](const ConversionResultValue& v) { return failure_list(v); },
            "The sources convert_files skipped, as (name, error message) tuples in source order.")
        .property(
            "documents", [](const ConversionResultValue& v) { return document_list(v); },
            "The documents convert_files converted, in source order, as (name, operator names,\n"
            "service codes, vehicle journey count) tuples, as each document held them; empty for\n"
            "other conversions.")
        .property("stats",
                  [](const ConversionResultValue& v) {
                      return wrap(ConversionStatsValue{v.result.stats});
                  })
        .method<"write_warnings", &write_warnings>(
            "write_warnings($self, path)\n--\n\n"
            "Write warning_details to a CSV file with the columns file, code and message (file\n"
            "empty where the source is None), quoted as the csv module quotes. The file is\n"
            "replaced whole or not at all.")
        .repr([](const ConversionResultValue& v) {
            return Repr("ConversionResult")
                .integer("trips", v.result.stats.trips_converted)
                .integer("warnings", v.result.warnings.size())
                .finish();
        })
        .add_to(m);

    ClassDef<ConversionStatsValue>("ConversionStats", "Python wrapper for conversion stats.")
        .property(
            "agencies_converted",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.agencies_converted); })
        .property("stops_converted",
                  [](const ConversionStatsValue& v) { return to_py_uint(v.stats.stops_converted); })
        .property(
            "routes_converted",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.routes_converted); })
        .property("trips_converted",
                  [](const ConversionStatsValue& v) { return to_py_uint(v.stats.trips_converted); })
        .property(
            "stop_times_generated",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.stop_times_generated); })
        .property(
            "calendar_entries",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.calendar_entries); })
        .property(
            "calendar_exceptions",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.calendar_exceptions); })
        .property(
            "shapes_generated",
            [](const ConversionStatsValue& v) { return to_py_uint(v.stats.shapes_generated); })
        .repr([](const ConversionStatsValue& v) {
            return Repr("ConversionStats")
                .integer("agencies", v.stats.agencies_converted)
                .integer("stops", v.stats.stops_converted)
                .integer("routes", v.stats.routes_converted)
                .integer("trips", v.stats.trips_converted)
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
