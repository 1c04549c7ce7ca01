// Receive model: receive events and streams, and receiver row timing at a schedule offset (cycles).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "vexil_exchange/error.hpp"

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

}  // namespace vexil_exchange
