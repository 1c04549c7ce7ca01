// Printers so that test failures show errors and results in their
// structural debug forms.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>

#include <gtest/gtest.h>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {

inline void PrintTo(const ExchangeError& error, std::ostream* out) { *out << error; }

template <class T>
void PrintTo(const std::expected<T, ExchangeError>& result, std::ostream* out) {
  if (!result) {
    *out << "Err(" << result.error() << ")";
    return;
  }
  if constexpr (std::is_void_v<T>) {
    *out << "Ok(())";
  } else {
    *out << "Ok(" << ::testing::PrintToString(*result) << ")";
  }
}

}  // namespace vexil_exchange

namespace vexil_exchange::testing {

// A 32-bit word in hex, for traces.
struct Hex {
  std::uint32_t value;
};
inline std::ostream& operator<<(std::ostream& out, Hex h) {
  const auto flags = out.flags();
  out << "0x" << std::hex << std::uppercase << h.value;
  out.flags(flags);
  return out;
}

}  // namespace vexil_exchange::testing
