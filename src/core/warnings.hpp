#pragma once
// Where content problems that do not stop an operation go: one sink per operation, handed down
// to every step that may warn. A sink either collects the `Warning` values, in the order raised,
// into its own list or the caller's, or writes each one to standard error as a line
// "Warning: {message}" the moment it is raised (what the lenient GTFS reader does when no caller
// collects).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velora_core {

class WarningSink {
  public:
    // Collects into its own list.
    WarningSink() noexcept : out_(&own_) {}
    // Appends to `into`, which must outlive the sink.
    explicit WarningSink(std::vector<Warning>& into) noexcept : out_(&into) {}
    // Writes each warning to standard error instead of keeping it.
    static WarningSink standard_error() noexcept { return WarningSink(nullptr); }
    // The list is referred to by address: a sink stays where it was made.
    WarningSink(const WarningSink&) = delete;
    WarningSink& operator=(const WarningSink&) = delete;

    void add(Warning w);
    void add(std::string code, std::string message,
             std::optional<std::string> context = std::nullopt) {
        add(Warning{std::move(code), std::move(message), std::move(context)});
    }

    // The warnings collected so far (always empty for a standard-error sink).
    const std::vector<Warning>& warnings() const noexcept { return out_ ? *out_ : own_; }
    std::vector<Warning> take() noexcept { return std::exchange(out_ ? *out_ : own_, {}); }

  private:
    explicit WarningSink(std::nullptr_t) noexcept : out_(nullptr) {}

    std::vector<Warning> own_;
    std::vector<Warning>* out_;
};

}  // namespace velora_core
