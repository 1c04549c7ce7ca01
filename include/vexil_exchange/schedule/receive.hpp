// Receive model: receive events and streams, and receiver row timing at a schedule offset (cycles).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// What a receive event writes. XPIC kinds select the incoming multiplexer,
// PIC kinds set the incoming pointer or the paired format; an outgoing base
// switch shares the event timeline but writes neither control.
enum class ReceiveEventKind : std::uint8_t {
  OrdinarySource = 0,   // XPIC: a sender for an ordinary receive
  OrdinaryNeutral = 1,  // XPIC: the neutral selection ending an ordinary receive
  PairedSource = 2,     // XPIC: a sender, paired flag set
  PairedNeutral = 3,    // XPIC: the neutral selection, paired flag set
  PairedPointer = 4,    // PIC: the incoming pointer inside a paired receive
  Pointer = 5,          // PIC: the incoming pointer of an ordinary receive
  Format = 6,           // PIC: paired format start (1 or 2) or end (0)
  OutgoingBase = 7,     // the 13-cycle write of the tile's outgoing base register
};

// True for the kinds written on the XPIC stream (codes 0-3).
[[nodiscard]] constexpr bool is_xpic(ReceiveEventKind kind) noexcept {
  switch (kind) {
    case ReceiveEventKind::OrdinarySource:
    case ReceiveEventKind::OrdinaryNeutral:
    case ReceiveEventKind::PairedSource:
    case ReceiveEventKind::PairedNeutral:
      return true;
    case ReceiveEventKind::PairedPointer:
    case ReceiveEventKind::Pointer:
    case ReceiveEventKind::Format:
    case ReceiveEventKind::OutgoingBase:
      return false;
  }
  return false;
}

// True for the kinds written on the PIC stream (codes 4-6).
[[nodiscard]] constexpr bool is_pic(ReceiveEventKind kind) noexcept {
  switch (kind) {
    case ReceiveEventKind::PairedPointer:
    case ReceiveEventKind::Pointer:
    case ReceiveEventKind::Format:
      return true;
    case ReceiveEventKind::OrdinarySource:
    case ReceiveEventKind::OrdinaryNeutral:
    case ReceiveEventKind::PairedSource:
    case ReceiveEventKind::PairedNeutral:
    case ReceiveEventKind::OutgoingBase:
      return false;
  }
  return false;
}

// One control write on a tile's timeline. `cycles` is the cycle at which the
// control takes effect (one cycle after a one-cycle instruction issues).
// `instruction` performs it: a PIC delay carrying the PIC value for PIC kinds,
// an XPIC delay carrying the XPIC value for XPIC kinds, the exchange-base
// write of the outgoing base for OutgoingBase.
struct ReceiveEvent {
  std::uint32_t cycles = 0;
  std::uint32_t instruction = 0;
  ReceiveEventKind kind = ReceiveEventKind::OrdinarySource;

  friend constexpr bool operator==(const ReceiveEvent&, const ReceiveEvent&) = default;
};

// The kind's name, e.g. "PairedPointer".
[[nodiscard]] std::string_view to_string(ReceiveEventKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind);
// Structural form, numbers in decimal:
// `ReceiveEvent { cycles: 10, instruction: 1677723200, kind: OrdinaryNeutral }`.
std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event);

// The cycle at which the event's instruction issues: 13 cycles before it
// takes effect for an outgoing base write, 1 cycle before for a control;
// never before cycle 0.
[[nodiscard]] std::uint32_t issue_start(const ReceiveEvent& event) noexcept;

// True when the two events take effect on the same cycle and can be issued as
// one control pair: an ordinary pointer together with an ordinary source or
// teardown selection. Symmetric.
[[nodiscard]] bool receive_events_can_share_instruction(const ReceiveEvent& left, const ReceiveEvent& right) noexcept;

// Checks a sequence of events sorted by cycle: every run of adjacent events on
// one cycle is a single event, or a pair that can share an instruction.
template <std::ranges::forward_range Events>
  requires std::same_as<std::ranges::range_value_t<Events>, ReceiveEvent>
[[nodiscard]] Result<void> validate_receive_events(const Events& events) {
  auto group = std::ranges::begin(events);
  const auto end = std::ranges::end(events);
  while (group != end) {
    auto next = std::next(group);
    std::size_t size = 1;
    while (next != end && next->cycles == group->cycles) {
      ++next;
      ++size;
    }
    const bool single = size == 1;
    const bool shared_pair = size == 2 && receive_events_can_share_instruction(*group, *std::next(group));
    if (!single && !shared_pair) return schedule_error(ScheduleMessage::IncompatibleSimultaneousReceiveControls);
    group = next;
  }
  return {};
}

// How a tile receives: ordinary 32-bit words, or paired 64-bit items.
enum class ReceiveMode : std::uint8_t {
  Ordinary = 0,
  Paired64 = 1,
};
[[nodiscard]] std::string_view to_string(ReceiveMode mode) noexcept;
std::ostream& operator<<(std::ostream& out, ReceiveMode mode);

// The incoming stream state that the last receive appended to a tile leaves
// behind. Cycles are absolute on the tile's timeline; addresses are bytes.
struct ReceiveStream {
  ReceiveMode mode = ReceiveMode::Ordinary;
  std::optional<std::uint32_t> paired_format;      // 1 or 2 when paired
  std::optional<std::uint32_t> format_end_cycles;  // the paired format's end event
  std::uint32_t source_end_cycles = 0;             // first cycle another source may be selected
  std::uint32_t pointer_end_cycles = 0;            // the payload has drained
  std::optional<std::uint32_t> next_address;       // just behind the last stored word

  friend bool operator==(const ReceiveStream&, const ReceiveStream&) = default;
};
std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream);

// ---------------------------------------------------------------------------
// Receiver row timing. A receiver row's word 0 is the sync word, its timed
// body runs from word 1 to the first return word, and its first timed word
// issues at the schedule offset.

// One receiver row read at an offset: its controls in row order and the cycles
// of its key controls. Cycles are absolute; `pointer_address` is a byte address.
struct ReceiveRowTiming {
  ReceiveMode mode = ReceiveMode::Ordinary;
  std::vector<ReceiveEvent> events;
  std::optional<std::uint32_t> neutral_cycles;       // OrdinaryNeutral or PairedNeutral
  std::optional<std::uint32_t> source_cycles;        // OrdinarySource or PairedSource
  std::optional<std::uint32_t> format_start_cycles;  // Format with value 1 or 2
  std::optional<std::uint32_t> format_end_cycles;    // Format with value 0
  std::optional<std::uint32_t> pointer_cycles;       // Pointer or PairedPointer
  std::uint32_t horizon_cycles = 0;                  // end of the row's timed body
  std::optional<std::uint32_t> pointer_address;

  // The value (1 or 2) of the row's paired format start; absent for an
  // ordinary row.
  [[nodiscard]] std::optional<std::uint32_t> paired_format() const noexcept;

  friend bool operator==(const ReceiveRowTiming&, const ReceiveRowTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing);

// One receive placed at a schedule offset behind the tile's previous receive:
// the events it adds (sorted by cycle) and the cycles it occupies. Cycles are
// absolute; `pointer_address` is a byte address.
struct ScheduledReceiverWindow {
  bool continues_format = false;  // continues the previous paired format without a new start
  std::vector<ReceiveEvent> events;
  std::uint32_t source_start = 0;   // first cycle of the source selection
  std::uint32_t source_end = 0;     // source_start + received words
  std::uint32_t payload_start = 0;  // cycle of the pointer event
  std::uint32_t payload_end = 0;    // payload_start + received words
  std::uint32_t horizon = 0;        // latest cycle the receive occupies
  std::optional<std::uint32_t> pointer_address;

  friend bool operator==(const ScheduledReceiverWindow&, const ScheduledReceiverWindow&) = default;
};
std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window);

// Reads a receiver row whose first timed word issues at `schedule_offset`.
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing(const Row& row, std::uint32_t schedule_offset);

// `base` with `offset` added to every cycle; equals the same row read at
// `offset` when `base` was read at 0.
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                                    std::uint32_t offset);

// Places a row timing read at offset 0 at `schedule_offset`, behind the
// tile's `previous` receive: controls that the previous receive left in place
// are not repeated, and an ordinary teardown follows the source end.
[[nodiscard]] Result<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& base,
                                                                       std::uint32_t schedule_offset,
                                                                       std::uint32_t received_words,
                                                                       const std::optional<ReceiveStream>& previous);

// True when `existing`, an event already on the tile, is superseded by a new
// receive of `mode` placed as `window` behind the `previous` stream: the
// format end of a format the new receive continues, or a teardown at the very
// cycle where the new receive selects its source in the same mode.
[[nodiscard]] bool replaces_receive_event(const ReceiveEvent& existing, ReceiveMode mode,
                                          const ScheduledReceiverWindow& window,
                                          const ReceiveStream& previous) noexcept;

}  // namespace vexil_exchange
