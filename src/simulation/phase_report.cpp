// The report of a simulated phase: every fault named by the transfer it
// belongs to, repeated faults summarised, and the transfers delivered intact
// (logical tiles, byte addresses, cycles).
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "detail/delivery.hpp"
#include "vexil_exchange/simulation/delivery.hpp"

namespace vexil_exchange {
namespace {

[[nodiscard]] bool inside(std::uint32_t first, const PhaseTransfer& transfer, std::uint32_t address) noexcept {
  return address >= first && address < first + transfer_region_bytes(transfer);
}

// Finds the transfers a fault concerns from the regions the transfers
// declare. Where regions overlap (a phase compiled with overlaps allowed,
// or programs read back from a file), the first transfer that fits wins,
// the last one for an expected word, as check_delivery names it.
class TransferFinder {
 public:
  explicit TransferFinder(std::span<const PhaseTransfer> transfers) : transfers_(transfers) {}

  // The transfer from `source` (any, when absent) that receives into
  // `address` on `tile`; else the first from `source` to `tile`.
  [[nodiscard]] std::optional<std::size_t> receiving(std::uint16_t tile, std::uint32_t address,
                                                     std::optional<std::uint16_t> source, bool last = false) const {
    std::optional<std::size_t> region;
    std::optional<std::size_t> route;
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      const PhaseTransfer& t = transfers_[i];
      if (source && t.source != *source) continue;
      for (std::size_t r = 0; r < t.receivers.size() && r < t.receive_addresses.size(); ++r) {
        if (t.receivers[r] != tile) continue;
        if (!route) route = i;
        if (inside(t.receive_addresses[r], t, address) && (!region || last)) region = i;
      }
    }
    return region ? region : (source ? route : std::nullopt);
  }

  // The transfer sent by `source` whose send region holds `address`.
  [[nodiscard]] std::optional<std::size_t> sending(std::uint16_t source, std::uint32_t address) const {
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      if (transfers_[i].source == source && inside(transfers_[i].send_address, transfers_[i], address)) return i;
    }
    return std::nullopt;
  }

  // The transfer from `source` to `tile` whose send region holds `address`
  // (a sender's item address), else the first from `source` to `tile`.
  [[nodiscard]] std::optional<std::size_t> sent_to(std::uint16_t tile, std::uint16_t source,
                                                   std::uint32_t address) const {
    std::optional<std::size_t> route;
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      const PhaseTransfer& t = transfers_[i];
      if (t.source != source || std::ranges::find(t.receivers, tile) == t.receivers.end()) continue;
      if (inside(t.send_address, t, address)) return i;
      if (!route) route = i;
    }
    return route;
  }

 private:
  std::span<const PhaseTransfer> transfers_;
};

// The source of the store to `address` on `tile` made before `cycle` (the
// word an overwrite lost), or of the one made at `cycle` when `at` is set.
[[nodiscard]] std::optional<std::uint16_t> stored_source(const PhaseSimulation& simulation, std::uint16_t tile,
                                                         std::uint32_t address, std::uint32_t cycle, bool at) {
  if (tile >= simulation.tiles.size()) return std::nullopt;
  std::optional<std::uint16_t> source;
  for (const WrittenWord& w : simulation.tiles[tile].writes) {
    if (w.address != address) continue;
    if (at ? w.cycle == cycle : w.cycle < cycle) source = w.source;
  }
  return source;
}

[[nodiscard]] PhaseFault named(const SimulationFault& fault, const PhaseSimulation& simulation,
                               const TransferFinder& find) {
  PhaseFault out{to_string(fault.kind), fault.tile, fault.address, std::nullopt, fault.value, fault.cycle, {}, {}};
  switch (fault.kind) {
    case SimulationFaultKind::UndecodableProgram:
    case SimulationFaultKind::UnknownInstruction:
    case SimulationFaultKind::UnanchoredSend:
      // The address is a word offset in the program: no transfer's region.
      break;
    case SimulationFaultKind::UnheardSend:
    case SimulationFaultKind::StaleSend:
      out.transfer = find.sending(fault.tile, fault.address);
      break;
    case SimulationFaultKind::UnaddressedArrival:
    case SimulationFaultKind::UnformattedArrival:
    case SimulationFaultKind::WidthMismatch:
      out.transfer = find.sent_to(fault.tile, fault.source, fault.address);
      break;
    case SimulationFaultKind::StoreCollision:
    case SimulationFaultKind::PastMemoryEnd:
      out.transfer = find.receiving(fault.tile, fault.address, fault.source);
      break;
    case SimulationFaultKind::Overwrite: {
      out.transfer = find.receiving(fault.tile, fault.address, fault.source);
      const auto earlier = stored_source(simulation, fault.tile, fault.address, fault.cycle, false);
      if (earlier) out.colliding = find.receiving(fault.tile, fault.address, *earlier);
      break;
    }
  }
  return out;
}

[[nodiscard]] PhaseFault named(const DeliveryFault& fault, const PhaseSimulation& simulation,
                               const TransferFinder& find) {
  PhaseFault out{to_string(fault.kind), fault.tile, fault.address, fault.expected, fault.got, fault.cycle, {}, {}};
  switch (fault.kind) {
    case DeliveryFaultKind::Missing:
    case DeliveryFaultKind::WrongValue:
      out.transfer = find.receiving(fault.tile, fault.address, std::nullopt, true);
      break;
    case DeliveryFaultKind::Stray: {
      // No transfer expects the word; name the one that carried it.
      const auto source = stored_source(simulation, fault.tile, fault.address, fault.cycle.value_or(0), true);
      if (source) out.transfer = find.receiving(fault.tile, fault.address, *source);
      break;
    }
  }
  return out;
}

[[nodiscard]] std::vector<PhaseFaultRun> runs_of(const std::vector<PhaseFault>& faults) {
  std::vector<PhaseFaultRun> runs;
  std::map<std::tuple<std::string_view, std::uint16_t, std::optional<std::size_t>, std::optional<std::size_t>>,
           std::size_t>
      index;
  for (const PhaseFault& f : faults) {
    const auto [at, added] = index.try_emplace(std::tuple(f.kind, f.tile, f.transfer, f.colliding), runs.size());
    if (added) runs.push_back(PhaseFaultRun{f, 0, f.address, f.cycle});
    PhaseFaultRun& run = runs[at->second];
    ++run.count;
    run.last_address = f.address;
    run.last_cycle = f.cycle;
  }
  return runs;
}

}  // namespace

Result<PhaseReport> report_phase(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                 std::span<const PhaseTransfer> transfers) {
  auto delivered = detail::delivered_phase(simulation, memory, transfers);
  if (!delivered) return std::unexpected(delivered.error());
  const TransferFinder find(transfers);
  PhaseReport report;
  report.transfers = transfers.size();
  report.outgoing_base_writes = simulation.outgoing_base_writes;
  for (const auto& fault : simulation.faults) report.faults.push_back(named(fault, simulation, find));
  for (const auto& fault : delivered->check.faults) report.faults.push_back(named(fault, simulation, find));
  std::vector<bool> intact = std::move(delivered->delivered);
  for (const PhaseFault& f : report.faults) {
    for (const auto& t : {f.transfer, f.colliding}) {
      if (t) intact[*t] = false;
    }
  }
  report.intact = static_cast<std::size_t>(std::ranges::count(intact, true));
  report.runs = runs_of(report.faults);
  return report;
}

std::string phase_report_summary(const PhaseReport& report) {
  std::string line = std::to_string(report.intact) + " of " + std::to_string(report.transfers) +
                     " transfers delivered intact, " + std::to_string(report.faults.size()) + " faults";
  if (report.outgoing_base_writes > 0) {
    line += "; " + std::to_string(report.outgoing_base_writes) + " outgoing base writes not modelled";
  }
  return line;
}

}  // namespace vexil_exchange
