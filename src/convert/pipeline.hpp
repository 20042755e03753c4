#pragma once
// Converts whole TXC downloads: files, directories and ZIP archives (ZIPs inside them included)
// read and parsed on several threads, converted in source order into one feed.
//
// `jobs` threads work: the thread that drives the pipeline (`step`) and jobs - 1 workers. They
// take the documents in source order, parse each and convert it on a mapping state of its own
// (`TxcToGtfsConverter::prepare`: everything that does not depend on the documents before it),
// then free the document. The driving thread appends each prepared document to the feed, in the
// same order, as soon as it and every document before it are ready (leaving out stops and routes
// given before, renumbering ids), and parses and prepares the next document itself while it has
// none to append (with one job it does everything in turn). Work stays within a window of
// documents taken but not yet appended (a count and a byte budget), so memory is the output feed
// plus that window, whatever the size of the download. The feed is the one `convert_batch` makes
// of the same documents in the same order, whatever `jobs` is.
//
// A source that cannot be read or parsed (a missing member, a corrupt ZIP, malformed XML) is
// recorded with its name and error and skipped. The caller drives the pipeline in slices of its
// choosing (`step`), which is where it reports progress or stops the run: destroying the pipeline
// at any point stops the workers and joins them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "convert/converter.hpp"

namespace velora_convert {

struct SourceFailure {
    std::string name;     // the file, or the archive path and member: "download.zip/a/b.xml"
    std::string message;  // the error's display text
};

// What one converted document held, as read: for a report of a download without its feed.
struct DocumentSummary {
    std::string name;
    std::vector<std::string> operator_names;
    std::vector<std::string> service_codes;
    uint64_t vehicle_journeys = 0;
};

struct PipelineProgress {
    // A "file" is one TXC document or one source that failed as a whole (an unreadable archive).
    // The totals grow when a ZIP inside a ZIP is opened and its members are counted.
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    // Bytes of TXC text (members' uncompressed sizes).
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    bool finished = false;
};

struct PipelineResult {
    ConversionResult conversion;
    // In source order.
    std::vector<SourceFailure> failures;
    // One per warning of `conversion`: the name of the document that raised it.
    std::vector<std::string> warning_sources;
    uint64_t files_converted = 0;
    // One per document converted, in source order.
    std::vector<DocumentSummary> documents;
};

class ConversionPipeline {
  public:
    struct Limits {
        unsigned jobs = 0;  // threads at work, the driving one included; 0: one per processor the
                            // process may use
        // Documents taken but not appended yet; 0: sixteen per job.
        size_t window_documents = 0;
        // Their input bytes; a document larger than this still goes alone.
        uint64_t window_bytes = uint64_t(256) << 20;
    };

    // A source given that cannot be looked at: its path and the system's error number.
    struct MissingSource {
        std::string path;
        int errnum;
    };

    // Lists the sources (directories walked and sorted, archives' directories read) and starts
    // the workers. A source path that does not exist is an error here, before any work starts.
    static std::expected<std::unique_ptr<ConversionPipeline>, MissingSource> start(
        TxcToGtfsConverter converter, const std::vector<std::string>& sources, Limits limits);

    ConversionPipeline(const ConversionPipeline&) = delete;
    ConversionPipeline& operator=(const ConversionPipeline&) = delete;
    // Stops and joins the workers (each finishes the document it is parsing).
    ~ConversionPipeline();

    // Converts the documents that are ready, waiting for the next ones, for about `budget`;
    // returns earlier once everything is converted (`finished`).
    PipelineProgress step(std::chrono::milliseconds budget);
    // Once `step` said finished: the feed, its warnings and the failures. Once only.
    PipelineResult finish();

    struct State;

  private:
    explicit ConversionPipeline(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> s_;
};

}  // namespace velora_convert
