// Encoding a receiver tile from scratch against resuming from the encoding
// taken before its last receive, and building a receiver tile receive by
// receive with an encoding after each (time per transfer should stay flat).
#include <cstddef>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "detail/schedule_encoder.hpp"
#include "support/encoding_scenarios.hpp"
#include "vexil_exchange/encoding/encoding.hpp"

namespace {

using namespace vexil_exchange;

void encode_tile(benchmark::State& state, bool incremental) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  const TileProgramSchedule schedule = testing::incremental_benchmark_tile(transfers);
  const std::optional<EncodingPrefix> prefix = incremental ? testing::prefix_of(schedule) : std::nullopt;
  for (auto _ : state) {
    auto encoding =
        build_scheduled_program(schedule.senders(), schedule.receive_events(), schedule.event_cycles(), prefix);
    benchmark::DoNotOptimize(encoding);
  }
}

void full_encoding(benchmark::State& state) { encode_tile(state, false); }
void incremental_encoding(benchmark::State& state) { encode_tile(state, true); }
BENCHMARK(full_encoding)->RangeMultiplier(4)->Range(32, 2048);
BENCHMARK(incremental_encoding)->RangeMultiplier(4)->Range(32, 2048);

void receive_validation(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  const std::vector<ReceiveRowTiming> receives = testing::validation_benchmark_receives();
  for (auto _ : state) {
    auto encoding = testing::run_validation_benchmark(receives, transfers);
    benchmark::DoNotOptimize(encoding);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(receive_validation)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMicrosecond);

}  // namespace
