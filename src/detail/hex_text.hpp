// Addresses and raw fields as text: lower-case hex with "0x", no padding
// ("0x50000"), as listings, phase files and messages show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vexil_exchange::detail {

[[nodiscard]] inline std::string hex_text(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace vexil_exchange::detail
