// Simulating a whole phase of 4000 random multicasts on the 1472-tile board
// (1 to 4 receivers, 1 to 256 words), compiled once with the phase program builder: running every
// tile program, and checking the memories against the transfers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/simulated_phase.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace {

using vexil_exchange::Topology;
using vexil_exchange::testing::CompiledPhase;
using vexil_exchange::testing::PhaseRequest;

constexpr std::uint64_t kSeed = 0x73696d62656e6368;  // "simbench"
constexpr std::size_t kTransfers = 4000;

// Built on first use and kept for the whole run, so compiling and simulating work on the same
// topology and its construction is not repeated inside a timed loop.
const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

// The same phase for every run; absent when it cannot be compiled.
const std::optional<CompiledPhase>& compiled_phase() {
  // The lambda runs once, on the first call from either benchmark. Both call it before their
  // timing loops, so compile time is not measured. A failure is kept as well: the empty optional
  // is returned to later callers, with no second attempt.
  static const std::optional<CompiledPhase> phase = []() -> std::optional<CompiledPhase> {
    vexil_exchange::SplitMix64 rng(kSeed);
    const auto tiles = static_cast<std::uint64_t>(board().tile_count());
    std::vector<PhaseRequest> requests;
    // All requests draw from one generator in turn, so adding or removing a draw changes the
    // requests after it.
    while (requests.size() < kTransfers) {
      PhaseRequest request(static_cast<std::uint16_t>(rng.below(tiles)), {},
                           static_cast<std::uint32_t>(rng.between(1, 256)));
      const auto wanted = rng.between(1, 4);
      // Rejected draws do not count towards `wanted`, so the list ends with exactly that many
      // distinct receivers. With source 5 and `wanted` 3, the draws 9, 5, 9, 12, 7 give 9, 12, 7.
      while (request.receivers.size() < wanted) {
        const auto tile = static_cast<std::uint16_t>(rng.below(tiles));
        bool fresh = tile != request.source;
        for (const std::uint16_t r : request.receivers) fresh = fresh && r != tile;
        if (fresh) request.receivers.push_back(tile);
      }
      requests.push_back(std::move(request));
    }
    auto compiled = vexil_exchange::testing::compile_phase(board(), requests);
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
  }();
  return phase;
}

void simulate_4000_transfer_phase(benchmark::State& state) {
  const auto& phase = compiled_phase();
  if (!phase) {
    state.SkipWithError("the phase does not compile");
    return;
  }
  std::size_t writes = 0;
  for (auto _ : state) {
    auto simulation = vexil_exchange::simulate_phase(board(), phase->programs.programs, phase->memory);
    if (!simulation || !simulation->faults.empty()) {
      state.SkipWithError("the simulation failed or found faults");
      return;
    }
    // Reset on each pass so that the counter shows the words stored by one simulated phase, not a
    // sum that grows with the iterations.
    writes = 0;
    for (const auto& tile : simulation->tiles) writes += tile.writes.size();
    benchmark::DoNotOptimize(simulation->last_active_cycle);
  }
  state.counters["stored_words"] = static_cast<double>(writes);
  // The library multiplies this value by the iterations and divides by the measured time: 10
  // iterations in 2 s give 4000 * 10 / 2 = 20000 per second.
  state.counters["transfers_per_second"] =
      benchmark::Counter(static_cast<double>(kTransfers), benchmark::Counter::kIsIterationInvariantRate);
}

void check_4000_transfer_phase(benchmark::State& state) {
  const auto& phase = compiled_phase();
  if (!phase) {
    state.SkipWithError("the phase does not compile");
    return;
  }
  // Simulated once, ahead of the loop, so that the time covers the delivery check alone; every
  // iteration reads the same result.
  const auto simulation = vexil_exchange::simulate_phase(board(), phase->programs.programs, phase->memory);
  if (!simulation) {
    state.SkipWithError("the simulation failed");
    return;
  }
  for (auto _ : state) {
    auto check = vexil_exchange::check_delivery(*simulation, phase->memory, phase->transfers);
    // Even 3999 of 4000 ends the run with an error, so no time is reported for a partly delivered
    // phase.
    if (!check || check->delivered != kTransfers) {
      state.SkipWithError("the phase was not delivered");
      return;
    }
    benchmark::DoNotOptimize(check->delivered);
  }
}

BENCHMARK(simulate_4000_transfer_phase)->Unit(benchmark::kMillisecond);
BENCHMARK(check_4000_transfer_phase)->Unit(benchmark::kMillisecond);

}  // namespace
