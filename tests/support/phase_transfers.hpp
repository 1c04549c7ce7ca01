// Transfers of a phase on the m420 board, as the phase tests write them:
// sends from 0x40000 (0x50000 for 64-bit items), receives to 0x60000.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "support/board.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::testing {

using Tiles = std::vector<std::uint16_t>;

inline PhaseTransfer ordinary(std::uint16_t source, Tiles receivers, std::uint32_t words) {
  std::vector<std::uint32_t> addresses(receivers.size(), 0x60000);
  return PhaseTransfer{source, std::move(receivers), words, false, std::nullopt, 0x40000, std::move(addresses)};
}

inline PhaseTransfer paired(std::uint16_t source, Tiles receivers, std::uint32_t items) {
  PhaseTransfer transfer = ordinary(source, std::move(receivers), items);
  transfer.paired = true;
  transfer.send_address = 0x50000;
  return transfer;
}

}  // namespace vexil_exchange::testing
