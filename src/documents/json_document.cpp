/*
 * Parses JSON into an arena and keeps the arena with the root value, so everything the root refers
 * to stays alive as long as the document. Both from_bytes and from_str go through
 * JsonReader::read_bytes, and read_path reads the whole file first. Writing renders the root
 * compactly or indented into a fresh string.
 */
#include "documents/json_document.hpp"

#include "documents/file_text.hpp"
#include "io/file.hpp"

namespace velora_docs {

using velora_core::ParseError;
using velora_core::ParseResult;

ParseResult<JsonDocument> JsonReader::read_bytes(std::string_view data) {
    velora_io::JsonArena arena;
    auto root = velora_io::parse_json(data, arena);
    if (!root) return std::unexpected(std::move(root.error()));
    // The arena moves into the document, so the values the root points into live as long as the
    // document.
    return JsonDocument(std::move(arena), *root);
}

ParseResult<JsonDocument> JsonReader::read_path(const std::string& path) {
    // A failed open stays an I/O error; a failed read after opening is reported as a JSON error.
    auto data = read_document_file(path, &ParseError::json);
    if (!data) return std::unexpected(std::move(data.error()).reading(path));
    return reading(path, read_bytes(data->view()));
}

ParseResult<JsonDocument> JsonDocument::from_bytes(std::string_view data) {
    return JsonReader::read_bytes(data);
}

ParseResult<JsonDocument> JsonDocument::from_str(std::string_view text) {
    // Text gets no separate handling: it is parsed exactly as bytes are.
    return JsonReader::read_bytes(text);
}

ParseResult<std::string> JsonDocument::to_string() const {
    return JsonWriter::value_to_string(root_, false);
}

ParseResult<std::string> JsonDocument::to_string_pretty() const {
    return JsonWriter::value_to_string(root_, true);
}

const JsonValue* JsonDocument::pointer(std::string_view path) const {
    return velora_io::json_pointer(root_, path);
}

ParseResult<std::string> JsonWriter::value_to_string(const JsonValue& value, bool pretty) {
    // Every value has a text: writing cannot fail short of memory.
    std::string out;
    if (pretty)
        velora_io::append_json_pretty(out, value);
    else
        velora_io::append_json(out, value);
    return out;
}

ParseResult<void> JsonWriter::write_path(const JsonValue& value, const std::string& path,
                                         bool pretty) {
    // The path is checked before any text is built, so a bad path fails without rendering the
    // value.
    if (auto ok = velora_io::check_path(path); !ok) return ok;
    auto text = value_to_string(value, pretty);
    if (!text) return std::unexpected(std::move(text.error()));
    return velora_io::write_file(path, *text);
}

}  // namespace velora_docs
