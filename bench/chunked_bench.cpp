// Cloning a chunked sequence against copying a plain vector of the same
// length, and the cost of a binary search over a chunked sequence.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ranges>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexil_exchange/schedule/chunked.hpp"

namespace {

using vexil_exchange::Chunked;

constexpr std::uint32_t kElements = 1'000'000;

Chunked<std::uint32_t> filled(std::uint32_t n) {
  Chunked<std::uint32_t> s;
  s.extend(std::views::iota(std::uint32_t{0}, n));
  return s;
}

void chunked_clone(benchmark::State& state) {
  const auto source = filled(kElements);
  for (auto _ : state) {
    auto copy = source.clone();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(chunked_clone);

void vector_copy(benchmark::State& state) {
  const auto source = filled(kElements).to_vec();
  for (auto _ : state) {
    auto copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(vector_copy);

// What a trial placement pays: a clone followed by an edit at the end, which
// unshares the last page of handles and copies the last chunk.
void chunked_clone_then_push(benchmark::State& state) {
  const auto source = filled(kElements);
  for (auto _ : state) {
    auto copy = source.clone();
    copy.push(1);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(chunked_clone_then_push);

// Both copies timed in the same loop; the counter `vector_copy_per_clone` is
// how many clones fit in the time of one vector copy (the target is 20 or more).
void clone_to_copy_ratio(benchmark::State& state) {
  const auto chunked = filled(kElements);
  const auto plain = chunked.to_vec();
  std::chrono::nanoseconds clone_time{0};
  std::chrono::nanoseconds copy_time{0};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto copy = chunked.clone();
      benchmark::DoNotOptimize(copy);
    }
    const auto t1 = std::chrono::steady_clock::now();
    {
      auto copy = plain;
      benchmark::DoNotOptimize(copy.data());
    }
    const auto t2 = std::chrono::steady_clock::now();
    clone_time += t1 - t0;
    copy_time += t2 - t1;
  }
  state.counters["clone_ns"] = benchmark::Counter(static_cast<double>(clone_time.count()),
                                                  benchmark::Counter::kAvgIterations);
  state.counters["vector_copy_ns"] = benchmark::Counter(static_cast<double>(copy_time.count()),
                                                        benchmark::Counter::kAvgIterations);
  state.counters["vector_copy_per_clone"] =
      static_cast<double>(copy_time.count()) / static_cast<double>(std::max<std::int64_t>(clone_time.count(), 1));
}
BENCHMARK(clone_to_copy_ratio);

void chunked_partition_point(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto source = filled(n);
  std::uint32_t target = 0;
  for (auto _ : state) {
    const auto found = source.partition_point([target](std::uint32_t v) { return v < target; });
    benchmark::DoNotOptimize(found);
    target = (target + 7919) % n;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(chunked_partition_point)->RangeMultiplier(10)->Range(1'000, kElements)->Complexity(benchmark::oLogN);

}  // namespace
