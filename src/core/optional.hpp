#pragma once
// Optionals that cost no extra byte: one value of the type's range is reserved to mean "absent".
// Used where a record exists by the tens of millions (stop times) and std::optional's flag and
// padding would double a field's size. The interface is the subset of std::optional the code uses.
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace velora_core {

template <class T, class Traits>
class SentinelOptional {
  public:
    constexpr SentinelOptional() noexcept : v_(Traits::none()) {}
    constexpr SentinelOptional(std::nullopt_t) noexcept : SentinelOptional() {}
    // A value equal to the sentinel cannot be stored; producers make sure they never create one.
    constexpr SentinelOptional(T v) noexcept : v_(v) {}
    constexpr SentinelOptional(const std::optional<T>& o) noexcept : v_(o ? *o : Traits::none()) {}

    constexpr bool has_value() const noexcept { return !Traits::is_none(v_); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr T operator*() const noexcept { return v_; }
    constexpr T value_or(T fallback) const noexcept { return has_value() ? v_ : fallback; }
    constexpr void reset() noexcept { v_ = Traits::none(); }
    constexpr std::optional<T> to_std() const noexcept {
        return has_value() ? std::optional<T>(v_) : std::nullopt;
    }

    friend constexpr bool operator==(const SentinelOptional& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend constexpr bool operator==(const SentinelOptional& a,
                                     const SentinelOptional& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
    }
    friend constexpr bool operator==(const SentinelOptional& a, T b) noexcept {
        return a.has_value() && a.v_ == b;
    }

  private:
    T v_;
};

struct SecondsSentinel {
    // 4294967295 seconds (136 years) is no time of day; the time parser refuses it.
    static constexpr uint32_t none() noexcept { return UINT32_MAX; }
    static constexpr bool is_none(uint32_t v) noexcept { return v == UINT32_MAX; }
};

struct DoubleSentinel {
    // A NaN with a payload that no parser or arithmetic produces (they give the canonical quiet
    // NaN 0x7ff8000000000000); compared by bits, so ordinary NaNs stay ordinary values.
    static constexpr uint64_t kBits = 0x7ff4'd15e'a5e0'0001ULL;
    static constexpr double none() noexcept { return std::bit_cast<double>(kBits); }
    static constexpr bool is_none(double v) noexcept { return std::bit_cast<uint64_t>(v) == kBits; }
};

using OptSeconds = SentinelOptional<uint32_t, SecondsSentinel>;
using OptDouble = SentinelOptional<double, DoubleSentinel>;

}  // namespace velora_core
