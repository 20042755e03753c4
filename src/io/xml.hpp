#pragma once
// A streaming XML pull parser: start, end, empty-element and text events, one at a time.
//
// It reads either a memory buffer in place or a file (or another source of bytes, such as a ZIP
// entry being decompressed) through a small window (8 KiB reads), so a document larger than memory
// still streams. Names, attribute values and plain texts are views into that window; only a text
// that needs rewriting (entity references, CR LF, several pieces around comments or CDATA) is
// copied, into one scratch buffer reused for the whole document. Every view a call returns stays
// valid until the next call to `next`.
//
// What it does:
// - text is the character data between two tags: the pieces around comments and processing
//   instructions are joined, CDATA sections count as text (`<![CDATA[a & b]]>` is the same text as
//   `a &amp; b`, and a reader must not see a difference), entity references (the five predefined
//   ones and numeric character references) are resolved, line ends are normalised to LF, and the
//   result is trimmed of XML whitespace; a text that is empty after trimming produces no event;
// - an empty-element tag (`<a/>`) is one `Empty` event, not a start and an end;
// - every end tag is checked against the open start tag;
// - comments, processing instructions, the XML declaration and the document type declaration are
//   skipped; no DTD is read, so no entity is ever declared or expanded (an "entity bomb" is inert);
// - element names must be valid UTF-8; a text that is not reads as the empty text (see `text`),
//   and bytes of an attribute value that are not UTF-8 are replaced by U+FFFD;
// - there is no recursion: open elements are kept in one flat stack, so nesting depth is limited by
//   memory only.
//
// - the input's encoding is found as XML says: a byte order mark (UTF-8, UTF-16 LE or BE), the
//   UTF-16 form of "<?", or else the encoding declaration; ISO-8859-1 (Latin-1), Windows-1252 and
//   UTF-16 are decoded to UTF-8 before anything else looks at them, every other name reads as
//   UTF-8. Positions in errors count bytes of the decoded text;
// - the end of input with elements still open is an error, "no element found" at the end, as
//   it is before any element: a document cut short must not pass as a smaller one.
//
// Leniencies kept on purpose: attribute values are returned as written (no entity resolution) and
// malformed attributes are skipped by the attribute iterator.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/file.hpp"
#include "io/utf8.hpp"

#include "core/error.hpp"

namespace velora_io {

enum class XmlEvent : uint8_t { Start, End, Empty, Text, Eof };

struct XmlError {
    std::string message;
    uint64_t line = 0;    // 1-based
    uint64_t column = 0;  // 1-based, in bytes
    // "{message} at line {line}, column {column}"
    std::string display() const;
};

struct XmlAttribute {
    std::string_view key;
    std::string_view value;  // as written between the quotes
};

// The attributes of one start or empty-element tag, parsed lazily from the raw tag text.
class XmlAttributes {
  public:
    XmlAttributes() = default;
    XmlAttributes(const char* begin, const char* end) : p_(begin), end_(end) {}
    // Moves to the next well-formed attribute; malformed ones are skipped.
    bool next(XmlAttribute& out) noexcept;
    // The value of the first attribute whose key is exactly `key`.
    std::optional<std::string_view> find(std::string_view key) const noexcept;

  private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
};

class XmlReader {
  public:
    // Parses `data` in place (UTF-8), or a decoded copy of it (another encoding); the memory must
    // outlive the reader. With `declared` false the encoding declaration is not looked at: the
    // data is text already decoded to UTF-8, whatever its declaration says.
    static XmlReader from_memory(std::string_view data, bool declared = true);
    // Opens a file to be read in 8 KiB pieces; the file is closed when the reader is destroyed.
    // Only opening can fail here (an I/O error; anything but a regular file is refused); a read
    // that fails is an error of `next`.
    static std::expected<XmlReader, velora_core::ParseError> open_file(const std::string& path);
    // Reads `source` (a ZIP entry being decompressed, say) in pieces, as a file is read; a read
    // that fails is an error of `next`, with the source's message.
    static XmlReader from_source(std::unique_ptr<ByteSource> source);

    XmlReader(XmlReader&&) noexcept;
    XmlReader& operator=(XmlReader&&) = delete;
    ~XmlReader();

    std::expected<XmlEvent, XmlError> next();

    // Bounds on what one document may make the reader hold, for input that is not trusted (a
    // member of a downloaded archive, which may inflate to gigabytes): a token (a text, tag,
    // comment or other markup, which the window holds whole) longer than `token` bytes, and
    // elements nested deeper than `depth`, are errors. 0: no bound (the default).
    struct Limits {
        size_t token = 0;
        size_t depth = 0;
    };
    void set_limits(Limits limits) noexcept { limits_ = limits; }

    // The element name of a Start, End or Empty event, asked for before the next call to `next`:
    // a later event may have moved the window it points into (the same holds for `attributes`).
    std::string_view name() const noexcept { return name_; }
    // The attributes of a Start or Empty event.
    XmlAttributes attributes() const noexcept { return {attrs_begin_, attrs_end_}; }
    // The text of the last Text event. Empty when it could not be decoded (bytes that are not
    // UTF-8) or one of its entity references could not be resolved (an undeclared entity or a
    // malformed reference); `text_unresolved` then tells.
    std::string_view text() const noexcept { return text_; }
    bool text_unresolved() const noexcept { return unresolved_; }
    // Number of open elements.
    size_t depth() const noexcept { return open_ends_.size(); }

  private:
    XmlReader() = default;

    enum class Encoding : uint8_t { Utf8, Latin1, Windows1252, Utf16Le, Utf16Be };
    // The encoding the first bytes of a document name; `mark` is set to the length of its byte
    // order mark (0 when there is none).
    static Encoding detect_encoding(std::string_view head, bool declared, size_t& mark) noexcept;
    // Appends [p, end) decoded from `enc` to `out`. Returns the bytes consumed: all of them, except
    // that for UTF-16 an incomplete unit or a lone high surrogate at the end is left for the next
    // piece, unless `last`.
    static size_t decode(Encoding enc, const char* p, const char* end, bool last, std::string& out);
    // Reads up to `want` bytes of the file to `dst`; sets eof_ when the file ends.
    std::expected<size_t, XmlError> read_some(char* dst, size_t want);
    // At the first bytes of a file: finds the encoding and, unless UTF-8, decodes the window.
    std::expected<void, XmlError> start_file();

    // What one scan step did. Every scan_* function starts at p_ and either finishes its token
    // (moving p_ past it, and delivering an Event or skipping markup) or returns More, having
    // changed nothing, when the window ends before the token does and the input goes on. So a
    // token never has to be resumed half-way: after a refill it is simply scanned again from p_.
    enum class Step : uint8_t { Event, Skip, More };

    std::expected<bool, XmlError> refill();
    XmlError error_at(const char* at, std::string message) const;
    std::expected<Step, XmlError> scan_text(XmlEvent& ev);
    std::expected<Step, XmlError> scan_markup(XmlEvent& ev);
    std::expected<Step, XmlError> scan_start_tag(XmlEvent& ev);
    std::expected<Step, XmlError> scan_end_tag(XmlEvent& ev);
    std::expected<Step, XmlError> skip_until(const char* from, std::string_view terminator,
                                             const char* what);
    std::expected<Step, XmlError> scan_cdata();
    std::expected<Step, XmlError> skip_doctype();
    // A reader of pieces with an empty window, its source still to be set.
    static XmlReader read_in_pieces();
    std::expected<void, XmlError> append_text(const char* a, const char* b, bool resolve);
    void emit_pending(XmlEvent& ev);

    // Input window. In memory mode it is the caller's data; in file mode it is `buf_`, holding the
    // unconsumed tail of the previous reads followed by the newest read.
    const char* base_ = nullptr;  // first byte of the window
    const char* p_ = nullptr;     // next byte to scan
    const char* end_ = nullptr;   // one past the last byte read so far
    bool eof_ = true;             // no input beyond end_
    int fd_ = -1;
    std::unique_ptr<ByteSource> source_;  // read instead of fd_ when set
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    // Position of base_ in the document, for error locations.
    uint64_t base_line_ = 1;
    uint64_t base_column_ = 1;

    // Open elements: their names back to back in one string, and where each one ends.
    std::string open_names_;
    std::vector<size_t> open_ends_;

    // Text being assembled from several pieces.
    std::string scratch_;
    // Attribute text of the last tag, when it had to be repaired (bytes that are not UTF-8).
    std::string attr_scratch_;
    bool pending_ = false;
    bool unresolved_ = false;
    bool bom_pending_ = false;   // a file whose first bytes are not looked at yet
    bool element_seen_ = false;  // a start or empty-element tag was read
    Encoding encoding_ = Encoding::Utf8;
    // Files not in UTF-8: the bytes of the latest read, and the decoded text on its way to the
    // window; `carry_` holds bytes a read split (a UTF-16 unit or surrogate pair).
    std::string raw_;
    std::string decoded_;
    std::string carry_;

    Limits limits_;

    std::string_view name_;
    std::string_view text_;
    const char* attrs_begin_ = nullptr;
    const char* attrs_end_ = nullptr;
};

}  // namespace velora_io
