#pragma once
// Where content problems that do not stop an operation go: one sink per operation, handed down
// to every step that may warn. A sink either collects the `Warning` values, in the order raised,
// for the caller to take, or writes each one to standard error as a line "Warning: {message}" the
// moment it is raised (what the lenient GTFS reader does when no caller collects).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velora_core {

class WarningSink {
  public:
    // A sink that collects.
    WarningSink() = default;
    // A sink that writes each warning to standard error instead of keeping it.
    static WarningSink standard_error() {
        WarningSink s;
        s.to_stderr_ = true;
        return s;
    }

    void add(Warning w);
    void add(std::string code, std::string message,
             std::optional<std::string> context = std::nullopt) {
        add(Warning{std::move(code), std::move(message), std::move(context)});
    }

    // The warnings collected so far (always empty for a standard-error sink).
    const std::vector<Warning>& warnings() const noexcept { return warnings_; }
    std::vector<Warning> take() noexcept { return std::exchange(warnings_, {}); }

  private:
    std::vector<Warning> warnings_;
    bool to_stderr_ = false;
};

}  // namespace velora_core
