// Delivery check: whether simulated tile memories hold what a phase's
// transfers meant to move, and nothing else (logical tiles, byte addresses).
// It sits above both the simulation, whose memories it reads, and the phase
// placement, whose transfer descriptions it reads, so that the simulation
// itself depends on neither the placement nor the builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/simulation.hpp"

namespace vexil_exchange {

enum class DeliveryFaultKind : std::uint8_t {
  Missing = 0,     // an expected word was never written
  WrongValue = 1,  // the word at the address is not the sender's
  Stray = 2,       // a word written where no transfer expects one
};

// One address whose final contents disagree with the transfers: the expected
// word (absent for Stray), the word there at the end (absent for Missing) and
// the cycle of its last store (absent for Missing).
struct DeliveryFault {
  DeliveryFaultKind kind = DeliveryFaultKind::Missing;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::optional<std::uint32_t> expected;
  std::optional<std::uint32_t> got;
  std::optional<std::uint32_t> cycle;

  friend bool operator==(const DeliveryFault&, const DeliveryFault&) = default;
};

// `delivered` counts the transfers whose every receiver holds every expected
// word; `faults` are sorted by tile, then address.
struct DeliveryCheck {
  std::size_t delivered = 0;
  std::vector<DeliveryFault> faults;

  friend bool operator==(const DeliveryCheck&, const DeliveryCheck&) = default;
};

// Compares the simulated memories with the transfers: every receiver must
// hold the sender's words (as `memory` gave them) at its receive address, and
// no tile may have been written anywhere else. An address that several
// transfers expect words at on one tile must hold one of those words (a
// fault there names the word of the last such transfer in the list). Errors: Tile(t) for a tile outside
// the simulation, ReceiverSet for a transfer whose receive addresses do not
// match its receivers one for one.
[[nodiscard]] Result<DeliveryCheck> check_delivery(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                                   std::span<const PhaseTransfer> transfers);

// Text forms: the kind names as written above, and
// `DeliveryFault { kind: Missing, tile: 3, address: 393216, expected: Some(7), got: None, cycle: None }`.
[[nodiscard]] std::string_view to_string(DeliveryFaultKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, DeliveryFaultKind kind);
std::ostream& operator<<(std::ostream& out, const DeliveryFault& fault);

}  // namespace vexil_exchange
