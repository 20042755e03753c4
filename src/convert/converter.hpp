#pragma once
// Runs the mapping steps over one TXC document or a batch of them and assembles one GTFS feed,
// with warnings and counts.
#include <expected>
#include <vector>

#include "convert/mapping.hpp"
#include "convert/options.hpp"
#include "convert/result.hpp"
#include "core/error.hpp"
#include "txc/model.hpp"

namespace velora_convert {

// A document converted on a mapping state of its own, ready for `Batch::add` to renumber and append
// in its place in a batch: what `Batch::add` of the document itself would append, with the
// service, trip and shape ids numbered from 1, every stop and route the document gives (the batch
// leaves out those an earlier document gave) and the references to lines and services the
// document does not define left for the batch to resolve. Made by `TxcToGtfsConverter::prepare`
// on any thread; it holds nothing of the document.
struct PreparedDocument {
    ConversionResult local;  // stats not counted
    // Of each stop, the position of the warning the stops step raised for it in
    // `local.warnings`, or npos; those warnings come first.
    std::vector<size_t> stop_warning;
    TextMap<Text> route_ids;    // line id -> route id
    TextMap<Text> service_ids;  // service code -> local service id (basic fidelity)
    std::vector<TripMiss> route_misses, service_misses;
    // The stop times' trip ids are left empty: each run of stop times of one trip, in order, as
    // (the trip's position in `local.feed.trips`, the number of stop times).
    std::vector<std::pair<size_t, size_t>> stop_time_runs;
    std::vector<BlockUse> blocks;  // full fidelity: finished by the batch
    OptText filename;              // full fidelity: the name the block warnings carry
};

// Holds only its options and never changes them: any number of threads may convert with one
// converter at once, each call on its own mapping state.
class TxcToGtfsConverter {
  public:
    explicit TxcToGtfsConverter(ConversionOptions options) : options_(std::move(options)) {}

    const ConversionOptions& options() const noexcept { return options_; }

    // Agencies in operator order; every list in document order.
    std::expected<ConversionResult, velora_core::AdapterError> convert(
        velora_txc::TxcDocument document) const;
    // The documents in order against one mapping state (counters keep counting), their lists
    // appended; agencies are merged by id afterwards.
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
        // The lists so far (agencies not yet merged) and the warnings raised so far.
        const ConversionResult& partial() const noexcept { return result_; }
        ConversionResult finish() &&;

      private:
        const ConversionOptions* options_;
        MappingContext ctx_;
        ConversionResult result_;
    };

  private:
    ConversionOptions options_;
};

// Sorts stably by id (absent first, then ascending byte order) and keeps the first agency of each
// id, which is the one of the earliest document.
void merge_agencies(std::vector<velora_core::Agency>& agencies);

}  // namespace velora_convert
