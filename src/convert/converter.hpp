#pragma once
// Runs the mapping steps over one TXC document or a batch of them and assembles one GTFS feed,
// with warnings and counts.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "convert/mapping.hpp"
#include "convert/options.hpp"
#include "convert/result.hpp"
#include "core/error.hpp"
#include "feed/merge.hpp"
#include "txc/model.hpp"

namespace velora_convert {

// What a batch needs to know of one agency of a prepared document to merge it with the agencies
// of the documents before it.
struct AgencyKey {
    std::string identity;  // one operator, one identity: see `operator_identity`
    OptText noc;           // the operator's national code, which qualifies a clashing id
};

// A document converted on a mapping state of its own, ready for `Batch::add` to renumber and append
// in its place in a batch, with the service, trip and shape ids numbered from 1 and every stop
// the document gives (the batch leaves out those an earlier document gave). Every trip's route and
// service is the document's own. Made by `TxcToGtfsConverter::prepare` on any thread; it holds
// nothing of the document.
struct PreparedDocument {
    ConversionResult local;  // stats not counted
    // Of each stop, the position of the warning the stops step raised for it in
    // `local.warnings`, or npos; those warnings come first.
    std::vector<size_t> stop_warning;
    std::vector<AgencyKey> agency_keys;  // one per agency of `local.feed`
    uint64_t trip_numbers = 0;           // the trip ids numbered from 1 (some may be left out)
    // The stop times' trip ids are left empty: each run of stop times of one trip, in order, as
    // (the number of the trip's id, the number of stop times).
    std::vector<std::pair<size_t, size_t>> stop_time_runs;
    std::vector<BlockUse> blocks;  // full fidelity: finished by the batch
    OptText filename;              // the document's file name, when it has one
    bool name_warnings = false;    // full fidelity: warnings carry the file name
    uint64_t vehicle_journeys = 0;
    uint64_t flexible_journeys = 0;
};

// Why a prepared document gave no trip, or nothing when it gave some.
std::optional<std::string> no_trip_reason(const PreparedDocument& prepared);

// One key per agency `map_agencies` and `resolve_operators` made of the document.
std::vector<AgencyKey> agency_keys(const velora_txc::TxcDocument& document,
                                   const std::vector<velora_core::Agency>& agencies);

// The operator's identity across documents: its national operator code where it has one, else
// its name and licence number.
std::string operator_identity(const velora_txc::TxcOperator& op);

// Holds only its options and never changes them: any number of threads may convert with one
// converter at once, each call on its own mapping state.
class TxcToGtfsConverter {
  public:
    explicit TxcToGtfsConverter(ConversionOptions options) : options_(std::move(options)) {}

    const ConversionOptions& options() const noexcept { return options_; }

    // Agencies in operator order; every list in document order.
    std::expected<ConversionResult, velora_core::AdapterError> convert(
        velora_txc::TxcDocument document) const;
    // The documents in order, each converted on its own and appended as `Batch` appends it.
    std::expected<ConversionResult, velora_core::AdapterError> convert_batch(
        std::vector<velora_txc::TxcDocument> documents) const;

    // The part of a document's conversion that does not depend on the documents before it in a
    // batch; any number of threads may prepare at once.
    PreparedDocument prepare(const velora_txc::TxcDocument& document) const;

    // A batch fed one document at a time, for callers that free each document before the next
    // arrives: `convert_batch` is one `add` per document and `finish`. The converter must outlive
    // the batch.
    class Batch {
      public:
        explicit Batch(const TxcToGtfsConverter& converter);
        void add(const velora_txc::TxcDocument& document);
        // The same for a document this converter prepared: the result is the one `add` of the
        // document would give.
        void add(PreparedDocument&& prepared);
        // The lists so far (agencies not yet sorted) and the warnings raised so far.
        const ConversionResult& partial() const noexcept { return result_; }
        ConversionResult finish() &&;

      private:
        // Appends a document converted with the batch's counters (`add`) or renumbered to them.
        void merge(ConversionResult&& local, const std::vector<AgencyKey>& keys,
                   const OptText& warning_name, const OptText& filename);

        const TxcToGtfsConverter* converter_;
        MappingContext ctx_;  // the stops given so far and the counters
        ConversionResult result_;
        // Each document keeps its own records: one operator is one agency whatever its id in
        // each document, a route is written once only where documents give it identically, and
        // an id an earlier document gave to another record is qualified.
        velora_feed::IdSpace agencies_;
        velora_feed::IdSpace routes_;
        TextMap<Text> agency_names_;  // agency id -> the name written
        uint64_t documents_ = 0;
    };

  private:
    ConversionOptions options_;
};

// Sorts stably by id (absent first, then ascending byte order) and keeps the first agency of each
// id, which is the one of the earliest document.
void merge_agencies(std::vector<velora_core::Agency>& agencies);

}  // namespace velora_convert
