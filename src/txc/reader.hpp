#pragma once
// Reads a TransXChange document into the model in one forward pass over the XML events.
//
// A fixed set of section elements (Operators, Services, StopPoints, RouteSections, Routes,
// JourneyPatternSections, VehicleJourneys, ServicedOrganisations) is recognised at any depth; one
// event loop hands each section's events, up to its end tag, to that section's handler, which
// gives the document the records it finished. Everything else is skipped, so
// documents with extra elements, other TXC versions or extensions still load. Only malformed XML
// (including invalid UTF-8 in names, and a document cut short) or an unreadable file is an error.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/file.hpp"
#include "io/xml.hpp"
#include "txc/model.hpp"

namespace velora_txc {

class TxcReader {
  public:
    // Streams the file through an 8 KiB buffer; `filename` is set to its final path component.
    static velora_core::ParseResult<TxcDocument> read_path(
        const std::string& path, velora_io::XmlReader::Limits limits = {});
    // Parses the bytes of `source` as they come (a ZIP entry decompressed piece by piece, say),
    // so that only the parser's window is held besides the document. A fault of the source is
    // reported as such, not as the XML error its cut-short or faulty bytes may cause first; and
    // the source is read to its end, so that a check it makes there (a ZIP entry's CRC-32) is
    // made. `filename` stays absent.
    static velora_core::ParseResult<TxcDocument> read_source(
        std::unique_ptr<velora_io::ByteSource> source, velora_io::XmlReader::Limits limits = {});
    // Parses a document held in memory, in the encoding its first bytes name; `filename` stays
    // absent.
    static velora_core::ParseResult<TxcDocument> read_bytes(std::string_view data);
    // Parses text already decoded to UTF-8 (from a Python string): an encoding declaration in it
    // names what the text was, not what it is, and is not looked at.
    static velora_core::ParseResult<TxcDocument> read_text(std::string_view xml);
};

}  // namespace velora_txc
