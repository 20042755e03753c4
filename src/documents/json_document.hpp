#pragma once
// A JSON document: one value read from bytes, text or a file, written back compactly or indented,
// and queried with JSON Pointer.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/json.hpp"

namespace velora_docs {

using velora_io::JsonValue;

class JsonDocument {
  public:
    // A document whose root is null.
    JsonDocument() = default;
    JsonDocument(velora_io::JsonArena arena, JsonValue root) noexcept
        : arena_(std::move(arena)), root_(root) {}

    static velora_core::ParseResult<JsonDocument> from_bytes(std::string_view data);
    static velora_core::ParseResult<JsonDocument> from_str(std::string_view text);

    const JsonValue& root() const noexcept { return root_; }
    velora_core::ParseResult<std::string> to_string() const;
    velora_core::ParseResult<std::string> to_string_pretty() const;
    // The value the pointer refers to, or nullptr; valid as long as the document.
    const JsonValue* pointer(std::string_view path) const;

  private:
    velora_io::JsonArena arena_;  // holds everything `root_` refers to
    JsonValue root_;
};

struct JsonReader {
    static velora_core::ParseResult<JsonDocument> read_bytes(std::string_view data);
    static velora_core::ParseResult<JsonDocument> read_path(const std::string& path);
};

struct JsonWriter {
    static velora_core::ParseResult<std::string> value_to_string(const JsonValue& value,
                                                                 bool pretty);
    // Creates or truncates the file and writes the text, with no final line break.
    static velora_core::ParseResult<void> write_path(const JsonValue& value,
                                                     const std::string& path, bool pretty);
};

}  // namespace velora_docs
