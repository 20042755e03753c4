#pragma once
// Reads a TransXChange document into the model in one forward pass over the XML events.
//
// A fixed set of section elements (Operators, Services, StopPoints, RouteSections, Routes,
// JourneyPatternSections, VehicleJourneys) is recognised at any depth; each section parser consumes
// events up to its own end tag and returns the records it finished. Everything else is skipped, so
// documents with extra elements, other TXC versions or extensions still load. Only malformed XML
// (including invalid UTF-8) or an unreadable file is an error.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "txc/model.hpp"

namespace velora_txc {

class TxcReader {
  public:
    // Streams the file through an 8 KiB buffer; `filename` is set to its final path component.
    static velora_core::ParseResult<TxcDocument> read_path(const std::string& path);
    // Parses a document held in memory; `filename` stays absent.
    static velora_core::ParseResult<TxcDocument> read_bytes(std::string_view data);
};

}  // namespace velora_txc
