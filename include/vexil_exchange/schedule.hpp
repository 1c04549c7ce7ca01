// Tile schedules: sender payload timing, the per-tile schedule record and its operations (cycles).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "vexil_exchange/chunked.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Sender payload timing. Cycles are absolute on the tile's timeline.

// The interval during which one party of a transfer moves its payload, and
// where its activity for the transfer ends: payload_start <= payload_end <=
// horizon for a sender.
struct ScheduledPayloadTiming {
  std::uint32_t payload_start = 0;  // a sender: the issue cycle of its first payload send
  std::uint32_t payload_end = 0;    // a sender: the clock after its last payload send
  std::uint32_t horizon = 0;        // the latest cycle the party's activity occupies

  // This timing `offset` cycles later.
  [[nodiscard]] Result<ScheduledPayloadTiming> at(std::uint32_t offset) const;

  friend bool operator==(const ScheduledPayloadTiming&, const ScheduledPayloadTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const ScheduledPayloadTiming& timing);

// The timing of one transfer placed at a schedule offset: the sender's
// payload and horizon, each receiver's timing in receiver-list order, and the
// largest horizon of them all.
struct PhaseTransferTiming {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t sender_horizon = 0;
  std::vector<ScheduledPayloadTiming> receivers;
  std::uint32_t horizon = 0;

  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing);

// Reads a sender row whose first timed word issues at `schedule_offset`: the
// span from its first payload send to the end of its last, and its horizon.
[[nodiscard]] Result<ScheduledPayloadTiming> scheduled_sender_timing(const Row& row, std::uint32_t schedule_offset);

// The length in cycles of a row or a whole program: the sum of its words'
// advances, each SENDPICP pair counted once.
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(std::span<const std::uint32_t> words);
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(const Chunked<std::uint32_t>& words);

}  // namespace vexil_exchange
