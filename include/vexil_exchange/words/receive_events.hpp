// Receive events: the controls a tile writes on its receive side, each at the
// cycle it takes effect, and the SENDPICP word pair that writes two of them
// inside a send (cycles, words, word addresses).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <ranges>
#include <span>
#include <string_view>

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

// SENDPICP: a send of `count_minus_one` + 1 words (<= 63) from
// `source_word_address` (<= 0x3FFFF) with `send_control` (<= 7) that also
// writes the PIC and the XPIC control of `events`, which must be exactly one
// PIC-kind and one XPIC-kind event on the same cycle. Result: the instruction
// word, then the data word carrying both control values; a program holds them
// in that order. Errors: Schedule("SENDPICP operand"), ("SENDPICP PIC
// control"), ("SENDPICP XPIC control"), ("SENDPICP event time").
[[nodiscard]] Result<std::array<std::uint32_t, 2>> encode_send_control_pair(
    std::uint32_t count_minus_one, std::uint32_t source_word_address, std::uint32_t send_control,
    std::span<const ReceiveEvent> events);

}  // namespace vexil_exchange
