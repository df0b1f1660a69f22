// Integer types restricted to a range: storing a value outside the range raises
// CONSTRAINT_ERROR carrying the offending value, at the moment it is stored.
#pragma once

#include <cstdint>

#include "platform/runtime/errors.h"

namespace rt {

template <class Rep, long long Lo, long long Hi>
class Ranged {
  static_assert(Lo <= Hi);

 public:
  static constexpr long long first = Lo;
  static constexpr long long last = Hi;

  constexpr Ranged() noexcept : v_(static_cast<Rep>(Lo)) {}
  // Implicit on purpose: `SAMPLE_RATE r = 1000000 / (256 - tc);` checks the value.
  constexpr Ranged(long long v) : v_(check(v)) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Rep() const noexcept { return v_; }  // NOLINT(google-explicit-constructor)
  constexpr Rep value() const noexcept { return v_; }

  static constexpr Rep check(long long v) {
    if (v < Lo || v > Hi) throw CONSTRAINT_ERROR(v);
    return static_cast<Rep>(v);
  }

 private:
  Rep v_;
};

}  // namespace rt
