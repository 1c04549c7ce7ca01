// Receiver tiles for the encoding benchmarks (the manual checks and the
// Google Benchmark executable): a stream of mixed ordinary and paired
// receives, each followed by an encoding, and a long ordinary stream with
// the encoding taken before its last receive as the prefix of the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "detail/schedule_encoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "support/schedule_layout.hpp"

namespace vexil_exchange::testing {

// Tile 2's row of the 64-word (or 64-item paired) transfer from logical tile
// 0, storing at `byte_address`, read at offset 0; aborts the benchmark on a
// planning error, which no fixed scenario here meets.
inline ReceiveRowTiming tile_two_receive(const Topology& topology, bool paired, std::uint32_t byte_address) {
  const std::uint16_t pair[] = {2, 3};
  const std::uint16_t alone[] = {2};
  const auto plan = paired ? topology.paired_multicast(0, pair, 64) : topology.multicast(0, alone, 64, 0);
  Row row = plan.value().receivers[0];
  patch_receiver_address(row, byte_address).value();
  return receive_row_timing(row, 0).value();
}

// Appends a receive of 64 words at its earliest offset.
inline void append_at_earliest(TileProgramSchedule& schedule, const ReceiveRowTiming& timing) {
  const std::uint32_t offset = earliest_receiver_offset(schedule, timing, 64, 0).value();
  append_receiver_at(schedule, timing, offset, 64).value();
}

// The receives of the validation benchmark, by transfer index modulo 128:
// paired when the index modulo 8 is below 4, stored at 0x50000 + 512 x index.
inline std::vector<ReceiveRowTiming> validation_benchmark_receives() {
  const Topology topology = Topology::m420();
  std::vector<ReceiveRowTiming> receives;
  for (std::uint32_t i = 0; i < 128; ++i) receives.push_back(tile_two_receive(topology, i % 8 < 4, 0x50000 + i * 512));
  return receives;
}

// One receiver tile built from nothing: `transfers` receives, each placed at
// its earliest offset and followed by an encoding. Returns the last encoding.
inline std::shared_ptr<const EncodedSchedule> run_validation_benchmark(const std::vector<ReceiveRowTiming>& receives,
                                                                       std::size_t transfers) {
  TileProgramSchedule schedule;
  std::shared_ptr<const EncodedSchedule> encoding;
  for (std::size_t i = 0; i < transfers; ++i) {
    append_at_earliest(schedule, receives[i % receives.size()]);
    encoding = encoded(schedule).value();
  }
  return encoding;
}

// Tile 2 after ordinary receives 0 … `transfers` (address 0x50000 + 256 x
// (i mod 256)), encoded before the last one: its prefix, dirty markers and
// contents are those of the next encoding.
inline TileProgramSchedule incremental_benchmark_tile(std::size_t transfers) {
  const Topology topology = Topology::m420();
  std::vector<ReceiveRowTiming> receives;
  for (std::uint32_t i = 0; i < 256; ++i) receives.push_back(tile_two_receive(topology, false, 0x50000 + i * 256));
  TileProgramSchedule schedule;
  for (std::size_t i = 0; i < transfers; ++i) append_at_earliest(schedule, receives[i % 256]);
  (void)encoded(schedule).value();
  append_at_earliest(schedule, receives[transfers % 256]);
  return schedule;
}

inline std::optional<EncodingPrefix> prefix_of(const TileProgramSchedule& schedule) {
  using Access = TileProgramScheduleTestAccess;
  return EncodingPrefix{Access::encoding_prefix(schedule), Access::dirty_senders(schedule),
                        Access::dirty_events(schedule)};
}

// Wrapping 64-bit checksum of a program: checksum x 31 + word for each word.
inline std::uint64_t program_checksum(const Chunked<std::uint32_t>& words) {
  std::uint64_t checksum = 0;
  for (const std::uint32_t word : words.iter()) checksum = checksum * 31 + word;
  return checksum;
}

}  // namespace vexil_exchange::testing
