// Whole phases on the 1472-tile board: N random multicasts (1 to 4 receivers,
// 1 to 256 words), each placed at its earliest offset, then finished. The
// validated search proves every placement by an encoded trial; the deferred
// search places by the timing rules alone and encodes at the end. The timing
// rules do not see SENDPICP alignment, so a deferred phase may hold a tile
// that cannot be encoded: its end encodes and validates every tile as finish
// does, going on past such tiles, and counts them.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace {

using vexil_exchange::MulticastPlan;
using vexil_exchange::PhaseProgramBuilder;
using vexil_exchange::PreparedTransfer;
using vexil_exchange::Topology;

constexpr std::uint64_t kSeed = 0x7068617365;  // "phase"

struct Transfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers;
  std::uint32_t words = 0;
  std::unique_ptr<MulticastPlan> plan;  // stays put for the prepared transfer
  std::unique_ptr<PreparedTransfer> prepared;
};

// The same N transfers for every run and both searches.
const std::vector<Transfer>& transfers(std::size_t count) {
  static std::map<std::size_t, std::vector<Transfer>> cache;
  auto& made = cache[count];
  if (!made.empty()) return made;
  const Topology topology = Topology::m420();
  const auto tiles = static_cast<std::uint64_t>(topology.tile_count());
  vexil_exchange::SplitMix64 rng(kSeed);
  while (made.size() < count) {
    Transfer transfer;
    transfer.source = static_cast<std::uint16_t>(rng.below(tiles));
    const auto receiver_count = rng.between(1, 4);
    while (transfer.receivers.size() < receiver_count) {
      const auto tile = static_cast<std::uint16_t>(rng.below(tiles));
      bool fresh = tile != transfer.source;
      for (const std::uint16_t r : transfer.receivers) fresh = fresh && r != tile;
      if (fresh) transfer.receivers.push_back(tile);
    }
    transfer.words = static_cast<std::uint32_t>(rng.between(1, 256));
    auto plan = topology.multicast(transfer.source, transfer.receivers, transfer.words, 0);
    if (!plan) continue;
    transfer.plan = std::make_unique<MulticastPlan>(std::move(*plan));
    auto prepared = prepare(*transfer.plan);
    if (!prepared) continue;
    transfer.prepared = std::make_unique<PreparedTransfer>(std::move(*prepared));
    made.push_back(std::move(transfer));
  }
  return made;
}

template <bool kValidated>
void phase(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& phase_transfers = transfers(count);
  const std::uint16_t tile_count = Topology::m420().tile_count();
  std::size_t unencodable = 0;
  for (auto _ : state) {
    PhaseProgramBuilder builder(tile_count);
    for (const Transfer& t : phase_transfers) {
      const auto offset =
          kValidated ? builder.earliest_transfer_offset(t.source, {}, t.receivers, *t.prepared, t.words, 0)
                     : builder.earliest_transfer_offset_deferred(t.source, {}, t.receivers, *t.prepared, t.words, 0);
      if (!offset) {
        state.SkipWithError("no offset found");
        return;
      }
      const auto timing = builder.append_transfer_at(t.source, {}, t.receivers, *t.prepared, *offset, t.words);
      if (!timing) {
        state.SkipWithError("append failed");
        return;
      }
    }
    if constexpr (kValidated) {
      auto programs = builder.finish();
      if (!programs) {
        state.SkipWithError("finish failed");
        return;
      }
      benchmark::DoNotOptimize(programs->event_cycles);
    } else {
      unencodable = 0;
      for (std::size_t tile = 0; tile < builder.tile_states().size(); ++tile) {
        const auto& schedule = builder.tile_states()[tile];
        if (schedule.event_cycles() == 0) continue;
        const auto words = vexil_exchange::finish(schedule);
        bool valid = words && vexil_exchange::validate_tile_program(tile, schedule, *words).has_value();
        if (!valid) ++unencodable;
        benchmark::DoNotOptimize(valid);
      }
    }
  }
  state.counters["transfers_per_second"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  if (!kValidated) state.counters["unencodable_tiles"] = static_cast<double>(unencodable);
}

void phase_validated(benchmark::State& state) { phase<true>(state); }
void phase_deferred(benchmark::State& state) { phase<false>(state); }

BENCHMARK(phase_validated)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(phase_deferred)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
