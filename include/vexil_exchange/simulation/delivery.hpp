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
#include <string>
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

// A fault of the simulation or of the delivery check, named by the transfers
// it concerns: `kind` is the fault kind's name (SimulationFaultKind or
// DeliveryFaultKind), `tile`, `address` and `cycle` as the fault gave them,
// `expected` the word a transfer meant to leave there, `got` the word
// involved. `transfer` is the transfer the fault belongs to (by index), when
// one can be told: the one whose receive on `tile` the stored or expected
// word belongs to, or, for a send fault (UnheardSend, StaleSend,
// UnanchoredSend), the one whose send region holds the address. For an
// Overwrite, `colliding` is the transfer whose earlier word was lost.
struct PhaseFault {
  std::string_view kind;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::optional<std::uint32_t> expected;
  std::optional<std::uint32_t> got;
  std::optional<std::uint32_t> cycle;
  std::optional<std::size_t> transfer;
  std::optional<std::size_t> colliding;

  friend bool operator==(const PhaseFault&, const PhaseFault&) = default;
};

// Repeated faults, summarised: `count` faults of one kind on one tile with
// the same transfers, `first` the first of them (in the order of
// PhaseReport::faults), `last_address` and `last_cycle` those of the last.
struct PhaseFaultRun {
  PhaseFault first;
  std::size_t count = 0;
  std::uint32_t last_address = 0;
  std::optional<std::uint32_t> last_cycle;

  friend bool operator==(const PhaseFaultRun&, const PhaseFaultRun&) = default;
};

// The whole truth about one simulated phase. `intact` counts the transfers
// whose every receiver holds every word the transfer sent and that no fault
// names (neither as its transfer nor as the colliding one); `faults` are the
// simulation's faults in cycle order, then the delivery faults in tile and
// address order; `runs` summarise them, in the order each run's first fault
// comes; `outgoing_base_writes` are the simulation's unmodelled base writes (on
// tiles whose registers were not given).
struct PhaseReport {
  std::size_t transfers = 0;
  std::size_t intact = 0;
  std::vector<PhaseFault> faults;
  std::vector<PhaseFaultRun> runs;
  std::size_t outgoing_base_writes = 0;

  friend bool operator==(const PhaseReport&, const PhaseReport&) = default;
};

// check_delivery, and every fault named by its transfers and summarised.
// Errors: those of check_delivery.
[[nodiscard]] Result<PhaseReport> report_phase(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                               std::span<const PhaseTransfer> transfers);

// The report's last line: `N of M transfers delivered intact, F faults`,
// with `; K outgoing base writes not modelled` when the programs hold any.
[[nodiscard]] std::string phase_report_summary(const PhaseReport& report);

// Text forms: the kind names as written above, and
// `DeliveryFault { kind: Missing, tile: 3, address: 393216, expected: Some(7), got: None, cycle: None }`.
[[nodiscard]] std::string_view to_string(DeliveryFaultKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, DeliveryFaultKind kind);
std::ostream& operator<<(std::ostream& out, const DeliveryFault& fault);

}  // namespace vexil_exchange
