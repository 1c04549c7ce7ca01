// Whole phases compiled by place_phase on the 1472-tile board, in the given
// order and in the optimised order at the default effort: the time taken,
// and as counters the phase length, the lower bound, their ratio and (for
// the optimised order) the given order's length. The patterns: grid halos,
// random multicasts, paired transfers, a broadcast, all-to-all within groups
// of tiles, a transpose, a ring, and paired mixed with ordinary transfers.
// Also how processor time grows with the transfers (16384 and 65536 random
// multicasts, one thread), and effort against length and time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace {

using vexil_exchange::PhaseTransfer;
using vexil_exchange::PlacementOptions;
using vexil_exchange::PlacementOrder;
using vexil_exchange::Topology;
using Generator = vexil_exchange::SplitMix64;
using Tiles = std::vector<std::uint16_t>;

const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

PhaseTransfer transfer(std::uint16_t source, Tiles receivers, std::uint32_t words, bool paired = false) {
  std::vector<std::uint32_t> addresses(receivers.size(), 0x60000);
  return PhaseTransfer{source, std::move(receivers), words, paired, std::nullopt,
                       paired ? 0x50000U : 0x40000U, std::move(addresses)};
}

// One of the library's own patterns.
std::vector<PhaseTransfer> generated(const vexil_exchange::GenerateOptions& options) {
  auto phase = vexil_exchange::generate_phase(options);
  if (!phase) {
    std::fprintf(stderr, "placement_bench: %s\n", phase.error().message.c_str());
    std::abort();
  }
  return std::move(phase->transfers);
}

// Every tile sends `words` words to its up to four grid neighbours.
std::vector<PhaseTransfer> halo(std::uint32_t tiles, std::uint32_t words) {
  vexil_exchange::GenerateOptions options;
  options.pattern = "halo";
  options.tiles = tiles;
  options.words = words;
  return generated(options);
}

// Tile 17 sends 24 words to each of 12 groups of 300 random tiles: a small
// phase of wide transfers, whose list schedules and order search each weigh
// thousands of tiles.
std::vector<PhaseTransfer> wide_broadcasts() {
  vexil_exchange::GenerateOptions options;
  options.pattern = "broadcast";
  options.seed = 9;
  options.words = 24;
  options.source = 17;
  options.groups = 12;
  options.group_size = 300;
  return generated(options);
}

Tiles draw(Generator& rng, std::uint32_t tiles, std::uint64_t count, std::uint16_t excluded) {
  Tiles drawn;
  while (drawn.size() < count) {
    const auto t = static_cast<std::uint16_t>(rng.below(tiles));
    if (t != excluded && std::find(drawn.begin(), drawn.end(), t) == drawn.end()) drawn.push_back(t);
  }
  return drawn;
}

// `count` multicasts among tiles 0 to `tiles` - 1: 1 to 4 receivers, 1 to
// `words` words.
std::vector<PhaseTransfer> random(std::uint32_t count, std::uint32_t tiles, std::uint32_t words, std::uint64_t seed) {
  Generator rng(seed);
  std::vector<PhaseTransfer> transfers;
  while (transfers.size() < count) {
    const auto source = static_cast<std::uint16_t>(rng.below(tiles));
    auto receivers = draw(rng, tiles, rng.between(1, 4), source);
    transfers.push_back(transfer(source, std::move(receivers), static_cast<std::uint32_t>(rng.between(1, words))));
  }
  return transfers;
}

// `count` paired transfers among tiles 0 to `tiles` - 1 to 1 to 3 whole pairs
// outside the source's pair, 1 to 64 items; the source's partner is held.
std::vector<PhaseTransfer> paired(std::uint32_t count, std::uint32_t tiles, std::uint64_t seed) {
  Generator rng(seed);
  std::vector<PhaseTransfer> transfers;
  while (transfers.size() < count) {
    const auto source = static_cast<std::uint16_t>(rng.below(tiles));
    const auto source_partner = board().paired_logical(source);
    if (!source_partner) continue;
    Tiles receivers;
    const auto pairs = rng.between(1, 3);
    for (std::uint64_t p = 0; p < pairs; ++p) {
      const auto tile = static_cast<std::uint16_t>(rng.below(tiles));
      const auto partner = board().paired_logical(tile);
      if (!partner || *partner >= tiles || tile == source || tile == *source_partner) continue;
      if (std::find(receivers.begin(), receivers.end(), tile) != receivers.end()) continue;
      receivers.push_back(tile);
      receivers.push_back(*partner);
    }
    if (receivers.empty()) continue;
    PhaseTransfer t = transfer(source, std::move(receivers), static_cast<std::uint32_t>(rng.between(1, 64)), true);
    if (!vexil_exchange::plan_phase_transfer(board(), t)) continue;
    transfers.push_back(std::move(t));
  }
  return transfers;
}

// Tile 0 sends `words` words to 4 groups of 8 random tiles.
std::vector<PhaseTransfer> broadcast(std::uint64_t seed) {
  Generator rng(seed);
  std::vector<PhaseTransfer> transfers;
  for (int g = 0; g < 4; ++g) transfers.push_back(transfer(0, draw(rng, 1472, 8, 0), 16));
  return transfers;
}

// Every tile of each group of `size` consecutive tiles sends `words` words to
// each other tile of its group, one transfer per pair.
std::vector<PhaseTransfer> all_to_all(std::uint32_t groups, std::uint32_t size, std::uint32_t words) {
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t g = 0; g < groups; ++g) {
    for (std::uint32_t a = 0; a < size; ++a) {
      for (std::uint32_t b = 0; b < size; ++b) {
        if (a == b) continue;
        transfers.push_back(transfer(static_cast<std::uint16_t>(g * size + a), {static_cast<std::uint16_t>(g * size + b)}, words));
      }
    }
  }
  return transfers;
}

// A 32 x 32 block of tiles: (i, j) sends to (j, i), and a second block to
// (j, i + 1).
std::vector<PhaseTransfer> transpose(std::uint32_t words) {
  std::vector<PhaseTransfer> transfers;
  for (std::uint16_t i = 0; i < 32; ++i) {
    for (std::uint16_t j = 0; j < 32; ++j) {
      const auto tile = static_cast<std::uint16_t>(i * 32 + j);
      if (i != j) transfers.push_back(transfer(tile, {static_cast<std::uint16_t>(j * 32 + i)}, words));
      transfers.push_back(transfer(tile, {static_cast<std::uint16_t>(j * 32 + (i + 1) % 32)}, words));
    }
  }
  return transfers;
}

// Every tile sends `words` words to the next two tiles, round the board.
std::vector<PhaseTransfer> ring(std::uint32_t words) {
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t i = 0; i < 1472; ++i) {
    transfers.push_back(transfer(static_cast<std::uint16_t>(i),
                                 {static_cast<std::uint16_t>((i + 1) % 1472), static_cast<std::uint16_t>((i + 2) % 1472)},
                                 words));
  }
  return transfers;
}

// Paired and ordinary transfers taking turns on 256 tiles.
std::vector<PhaseTransfer> mixed() {
  const auto pairs = paired(150, 256, 7);
  const auto ordinary = random(600, 256, 96, 7);
  std::vector<PhaseTransfer> transfers;
  for (std::size_t i = 0; i < ordinary.size(); ++i) {
    if (i < pairs.size()) transfers.push_back(pairs[i]);
    transfers.push_back(ordinary[i]);
  }
  return transfers;
}

const std::vector<PhaseTransfer>& pattern(int which) {
  static std::map<int, std::vector<PhaseTransfer>> made;
  auto& transfers = made[which];
  if (!transfers.empty()) return transfers;
  switch (which) {
    case 0: transfers = halo(92, 16); break;
    case 1: transfers = halo(1472, 16); break;
    case 2: transfers = halo(1472, 64); break;
    case 3: transfers = paired(200, 1472, 1); break;
    case 4: transfers = random(4000, 256, 16, 1); break;
    case 5: transfers = random(400, 1472, 16, 1); break;
    case 6: transfers = broadcast(1); break;
    case 7: transfers = all_to_all(1, 16, 32); break;
    case 8: transfers = all_to_all(23, 8, 24); break;
    case 9: transfers = transpose(64); break;
    case 10: transfers = ring(128); break;
    case 11: transfers = mixed(); break;
    case 12: transfers = random(16384, 1472, 16, 3); break;
    case 13: transfers = random(65536, 1472, 16, 3); break;
    case 14: transfers = wide_broadcasts(); break;
    default: break;
  }
  return transfers;
}

const char* const kPatternNames[] = {"halo_92",      "halo_1472",        "halo_1472_w64", "paired_200",
                                     "random_4000_on_256", "random_400", "broadcast",   "all_to_all_16",
                                     "groups_of_8",  "transpose_32",     "ring",          "mixed_paired",
                                     "random_16384", "random_65536",   "wide_broadcasts"};

// Places `which` pattern with `options` on every iteration; the last
// placement, or none after a failure (reported as the benchmark's error).
std::optional<vexil_exchange::PlacedPhase> place_each_iteration(benchmark::State& state, int which,
                                                                PlacementOptions options) {
  // The benchmark's own patterns receive every transfer of a tile at one
  // address: what is timed is the placement, not where the words land.
  options.allow_memory_overlap = true;
  const auto& transfers = pattern(which);
  state.SetLabel(kPatternNames[which]);
  state.counters["transfers"] = static_cast<double>(transfers.size());
  std::optional<vexil_exchange::PlacedPhase> last;
  for (auto _ : state) {
    auto placed = vexil_exchange::place_phase(board(), transfers, {}, options);
    if (!placed) {
      state.SkipWithError(vexil_exchange::to_string(placed.error()).c_str());
      return std::nullopt;
    }
    benchmark::DoNotOptimize(placed->event_cycles);
    last = std::move(*placed);
  }
  return last;
}

void count_length(benchmark::State& state, const vexil_exchange::PlacedPhase& placed) {
  state.counters["length"] = placed.event_cycles;
  state.counters["bound"] = placed.lower_bound;
  state.counters["ratio"] = placed.lower_bound == 0 ? 0.0 : static_cast<double>(placed.event_cycles) / placed.lower_bound;
}

template <PlacementOrder kOrder, std::uint32_t kThreads = 2>
void place(benchmark::State& state) {
  PlacementOptions options;
  options.order = kOrder;
  options.threads = kThreads;
  const auto placed = place_each_iteration(state, static_cast<int>(state.range(0)), options);
  if (!placed) return;
  count_length(state, *placed);
  state.counters["given_length"] = placed->given_event_cycles.value_or(placed->event_cycles);
}

void place_given(benchmark::State& state) { place<PlacementOrder::Given>(state); }
void place_optimised(benchmark::State& state) { place<PlacementOrder::Optimised>(state); }

BENCHMARK(place_given)->DenseRange(0, 12)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(place_optimised)->DenseRange(0, 12)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaling: random multicasts, 16384 and 65536 of them, on one thread; the
// processor time of the process is what counts on a shared machine.
void scale_given(benchmark::State& state) { place<PlacementOrder::Given, 1>(state); }
void scale_optimised(benchmark::State& state) { place<PlacementOrder::Optimised, 1>(state); }

BENCHMARK(scale_given)->Arg(12)->Arg(13)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(scale_optimised)->Arg(12)->Arg(13)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);

// The same and the 4000 random transfers on 256 tiles on eight threads, a
// thread for every chain and more: wall time, with a candidate finished
// beside the chains' rounds.
void wall_optimised(benchmark::State& state) { place<PlacementOrder::Optimised, 8>(state); }

BENCHMARK(wall_optimised)->Arg(4)->Arg(12)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The chain of waits and every transfer's slack, of random multicasts
// (16384 and 65536 of them) placed in the given order.
void chain_of_waits(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  PlacementOptions options;
  options.order = PlacementOrder::Given;
  options.threads = 1;
  options.allow_memory_overlap = true;
  const auto& transfers = pattern(which);
  state.SetLabel(kPatternNames[which]);
  const auto placed = vexil_exchange::place_phase(board(), transfers, {}, options);
  if (!placed) {
    state.SkipWithError(vexil_exchange::to_string(placed.error()).c_str());
    return;
  }
  for (auto _ : state) {
    auto chain = vexil_exchange::critical_chain(board(), transfers, {}, *placed);
    if (!chain) {
      state.SkipWithError(vexil_exchange::to_string(chain.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(chain->slack.data());
  }
}

BENCHMARK(chain_of_waits)->Arg(12)->Arg(13)->Unit(benchmark::kMillisecond);

// The lower bound alone, every term included, of the patterns up to the
// 16384 random multicasts and the wide broadcasts.
void lower_bound(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const auto& transfers = pattern(which);
  state.SetLabel(kPatternNames[which]);
  state.counters["transfers"] = static_cast<double>(transfers.size());
  std::uint32_t bound = 0;
  for (auto _ : state) {
    const auto found = vexil_exchange::phase_lower_bound(board(), transfers);
    if (!found) {
      state.SkipWithError(vexil_exchange::to_string(found.error()).c_str());
      return;
    }
    bound = *found;
    benchmark::DoNotOptimize(bound);
  }
  state.counters["bound"] = bound;
}

BENCHMARK(lower_bound)->DenseRange(0, 12)->Arg(14)->Unit(benchmark::kMillisecond);

// Effort against length and time: a pattern (by number) at effort 0, 4
// (the default), 16 and 64, on two threads.
void effort(benchmark::State& state) {
  PlacementOptions options;
  options.effort = static_cast<std::uint32_t>(state.range(1));
  options.threads = 2;
  const auto placed = place_each_iteration(state, static_cast<int>(state.range(0)), options);
  if (placed) count_length(state, *placed);
}

BENCHMARK(effort)
    ->ArgsProduct({{3, 4, 11}, {0, 4, 16, 64}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
