#pragma once
// Error values returned by native operations instead of exceptions, and the warning record that
// conversions collect. Each error has a fixed display text; that text reaches Python unchanged as
// the exception message.
#include <cerrno>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velora_core {

class ParseError {
  public:
    enum class Kind : uint8_t {
        Io,
        Csv,
        Xml,
        Json,
        InvalidData,
        MissingField,
        InvalidDate,
        InvalidTime,
        UnsupportedVersion,
        Zip,
    };

    ParseError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    // An operating-system error; the payload is its description and number.
    static ParseError io(std::error_code ec);
    static ParseError io_errno(int errnum) {
        return io(std::error_code(errnum, std::generic_category()));
    }
    // An operating-system error told in words of our own ("folder x does not exist"), keeping
    // its number for the exception class.
    static ParseError io_said(int errnum, std::string text) {
        ParseError e{Kind::Io, std::move(text)};
        e.errnum_ = errnum;
        return e;
    }
    // The caller asked the operation to stop (core/interrupt.hpp).
    static ParseError interrupted() { return io_said(EINTR, "interrupted"); }
    static ParseError csv(std::string s) { return {Kind::Csv, std::move(s)}; }
    static ParseError xml(std::string s) { return {Kind::Xml, std::move(s)}; }
    static ParseError json(std::string s) { return {Kind::Json, std::move(s)}; }
    static ParseError invalid_data(std::string s) { return {Kind::InvalidData, std::move(s)}; }
    static ParseError missing_field(std::string s) { return {Kind::MissingField, std::move(s)}; }
    static ParseError invalid_date(std::string s) { return {Kind::InvalidDate, std::move(s)}; }
    static ParseError invalid_time(std::string s) { return {Kind::InvalidTime, std::move(s)}; }
    static ParseError unsupported_version(std::string s) {
        return {Kind::UnsupportedVersion, std::move(s)};
    }
    static ParseError zip(std::string s) { return {Kind::Zip, std::move(s)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    std::string display() const;
    // The operating system's error number behind an I/O error; 0 when there is none.
    int errnum() const noexcept { return errnum_; }

    // Where the failure happened, for the exception to say so; never part of the display text.
    // `path` is the file (or a feed's directory or archive) read or written, `member` the file of
    // a feed. Empty when unknown.
    const std::string& path() const noexcept { return path_; }
    const std::string& member() const noexcept { return member_; }
    bool writing() const noexcept { return writing_; }
    // Names the file being read or written, unless a step closer to the failure named one: the
    // file helpers name what they open, readers the file they were given.
    ParseError& reading(std::string_view path) & { return name_path(path, false); }
    ParseError&& reading(std::string_view path) && { return std::move(name_path(path, false)); }
    ParseError& writing(std::string_view path) & { return name_path(path, true); }
    ParseError&& writing(std::string_view path) && { return std::move(name_path(path, true)); }
    // Names the member file of a feed, unless one is named already.
    ParseError& member_of_feed(std::string_view member) & {
        if (member_.empty()) member_ = member;
        return *this;
    }
    ParseError&& member_of_feed(std::string_view member) && {
        return std::move(member_of_feed(member));
    }
    // Names a feed's file and the feed itself (its directory), replacing the member's own path
    // that a file helper named.
    ParseError& in_feed(std::string_view feed, std::string_view member) & {
        path_ = feed;
        member_ = member;
        writing_ = false;
        return *this;
    }
    ParseError&& in_feed(std::string_view feed, std::string_view member) && {
        return std::move(in_feed(feed, member));
    }

  private:
    ParseError& name_path(std::string_view path, bool writing) {
        if (path_.empty()) {
            path_ = path;
            writing_ = writing;
        }
        return *this;
    }
    Kind kind_;
    bool writing_ = false;
    int errnum_ = 0;
    std::string payload_;
    std::string path_;
    std::string member_;
};

// A failed result with the file it concerns named (see ParseError::reading); success passes
// through. For readers: `return reading(path, parse(...));`
template <class T>
std::expected<T, ParseError> reading(std::string_view path, std::expected<T, ParseError> r) {
    if (!r) r.error().reading(path);
    return r;
}
template <class T>
std::expected<T, ParseError> writing(std::string_view path, std::expected<T, ParseError> r) {
    if (!r) r.error().writing(path);
    return r;
}

class ValidationError {
  public:
    enum class Kind : uint8_t { MissingFile, InvalidFieldValue, ReferentialIntegrity, DuplicateId };

    static ValidationError missing_file(std::string file) {
        return {Kind::MissingFile, {std::move(file)}};
    }
    static ValidationError invalid_field_value(std::string file, std::string field,
                                               std::string value, std::string reason) {
        return {Kind::InvalidFieldValue,
                {std::move(file), std::move(field), std::move(value), std::move(reason)}};
    }
    static ValidationError referential_integrity(std::string file, std::string field,
                                                 std::string referenced_file,
                                                 std::string referenced_field, std::string value) {
        return {Kind::ReferentialIntegrity,
                {std::move(file), std::move(field), std::move(referenced_file),
                 std::move(referenced_field), std::move(value)}};
    }
    static ValidationError duplicate_id(std::string file, std::string field, std::string value) {
        return {Kind::DuplicateId, {std::move(file), std::move(field), std::move(value)}};
    }

    Kind kind() const noexcept { return kind_; }
    // The payload texts in the order of the variant's fields.
    const std::vector<std::string>& fields() const noexcept { return fields_; }
    std::string display() const;

  private:
    ValidationError(Kind kind, std::vector<std::string> fields)
        : kind_(kind), fields_(std::move(fields)) {}
    Kind kind_;
    std::vector<std::string> fields_;
};

class AdapterError {
  public:
    struct Mapping {
        std::string what;
        std::string problem;
    };
    struct MissingReference {
        std::string kind;
        std::string id;
    };
    struct Conversion {
        std::string message;
    };
    using Value = std::variant<ParseError, Mapping, MissingReference, Conversion, ValidationError>;

    AdapterError(ParseError e) : value_(std::move(e)) {}
    AdapterError(ValidationError e) : value_(std::move(e)) {}
    AdapterError(Mapping e) : value_(std::move(e)) {}
    AdapterError(MissingReference e) : value_(std::move(e)) {}
    AdapterError(Conversion e) : value_(std::move(e)) {}

    const Value& value() const noexcept { return value_; }
    std::string display() const;

  private:
    Value value_;
};

struct Warning {
    std::string code;
    std::string message;
    std::optional<std::string> context;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

}  // namespace velora_core
