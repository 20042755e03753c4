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

    // A batch fed one document at a time, for callers that free each document before the next
    // arrives: `convert_batch` is one `add` per document and `finish`. The converter must outlive
    // the batch.
    class Batch {
      public:
        explicit Batch(const TxcToGtfsConverter& converter);
        void add(const velora_txc::TxcDocument& document);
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
