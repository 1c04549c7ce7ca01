// Addresses for test phases whose every word must be told apart: each send
// reads a region of its own on its source, each receive lands in a slot of
// its own on its receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::testing {

// Send regions start here on every source, receive slots there on every
// receiver; both stay below the pointer limit of 0x100000 for the phases the
// tests build.
inline constexpr std::uint32_t kFirstSendAddress = 0x10000;
inline constexpr std::uint32_t kFirstReceiveAddress = 0x80000;

// The bytes one transfer moves: 4 per word, or 8 per 64-bit item.
[[nodiscard]] constexpr std::uint32_t transfer_bytes(std::uint32_t words, bool paired) noexcept {
  return words * (paired ? 8U : 4U);
}

// Readdresses `transfers` so that every send reads a region of its own on
// its source and every receive lands in a slot of its own on its receiver,
// in list order from kFirstSendAddress and kFirstReceiveAddress. Regions
// start on 8-byte boundaries, so a receive of an even word count ends where
// the tile's next slot starts and one of an odd count leaves a gap.
inline void give_own_slots(std::vector<PhaseTransfer>& transfers) {
  std::unordered_map<std::uint16_t, std::uint32_t> next_send;
  std::unordered_map<std::uint16_t, std::uint32_t> next_receive;
  for (auto& t : transfers) {
    const std::uint32_t region = (transfer_bytes(t.words, t.paired) + 7U) & ~7U;
    auto& send = next_send.try_emplace(t.source, kFirstSendAddress).first->second;
    t.send_address = send;
    send += region;
    t.receive_addresses.resize(t.receivers.size());
    for (std::size_t r = 0; r < t.receivers.size(); ++r) {
      auto& slot = next_receive.try_emplace(t.receivers[r], kFirstReceiveAddress).first->second;
      t.receive_addresses[r] = slot;
      slot += region;
    }
  }
}

}  // namespace vexil_exchange::testing
