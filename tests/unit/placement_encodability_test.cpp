// Placements the offset searches return are encodable: loopback transfers,
// whose source tile also receives, over every word count, and phases placed
// by the unvalidated (deferred) search, which finish without a trial having
// proved any of their tiles.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "support/rng.hpp"
#include "vexil_exchange/builder.hpp"
#include "vexil_exchange/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

const auto kUnencodableInitialSendControl = ExchangeError::schedule("unencodable initial send control");

// Places the transfer on an empty board by the validated or the deferred
// search and finishes the phase (which validates every program).
Result<PhasePrograms> place_alone(bool validated, std::uint16_t source, const Tiles& receivers,
                                  const MulticastPlan& plan, std::uint32_t words) {
  const auto prepared = plan.prepare();
  if (!prepared) return std::unexpected(prepared.error());
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  const auto offset = validated ? builder.earliest_transfer_offset(source, {}, receivers, *prepared, words, 0)
                                : builder.earliest_transfer_offset_deferred(source, {}, receivers, *prepared, words, 0);
  if (!offset) return std::unexpected(offset.error());
  if (auto timing = builder.append_transfer_at(source, {}, receivers, *prepared, *offset, words); !timing) {
    return std::unexpected(timing.error());
  }
  return builder.finish();
}

// A loopback transfer over every word count that plans is placed by both
// searches and finishes, unless the transfer's own receive control on the
// source tile takes effect on the cycle after its own send starts. Both move
// with the offset, so then no offset encodes it: both searches refuse it at
// once, rather than leave the failure to finish, and appending it at any of
// the first 64 offsets confirms that no offset would have done.
TEST(PlacementEncodability, LoopbackTransfersPlaceOverEveryWordCount) {
  const struct {
    const char* what;
    bool paired;
    std::uint16_t source;
    Tiles receivers;
  } cases[] = {
      {"ordinary, the source first of three", false, 0, {0, 274, 1286}},
      {"ordinary, the source last", false, 736, {100, 900, 736}},
      {"ordinary, the source and its partner", false, 995, {994, 995}},
      {"paired, the source's own pair", true, 994, {994, 995}},
      {"paired, the upper tile of the pair sending", true, 995, {994, 995}},
      {"paired, the source's pair and another", true, 0, {2, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t planned = 0;
    std::vector<std::uint32_t> refused;
    for (std::uint32_t words = 1; words <= 5000; ++words) {
      SCOPED_TRACE(::testing::Message() << "words " << words);
      const auto plan = c.paired ? board().paired_multicast(c.source, c.receivers, words)
                                 : board().multicast(c.source, c.receivers, words, 0);
      if (!plan) continue;  // beyond the count range, or a paired row with coincident controls
      ++planned;
      const auto validated = place_alone(true, c.source, c.receivers, *plan, words);
      const auto deferred = place_alone(false, c.source, c.receivers, *plan, words);
      if (validated) {
        ASSERT_TRUE(deferred.has_value()) << deferred.error();
        EXPECT_EQ(deferred->programs, validated->programs);
        continue;
      }
      ASSERT_EQ(validated.error(), kUnencodableInitialSendControl);
      refused.push_back(words);
      const auto prepared = plan->prepare();
      ASSERT_TRUE(prepared.has_value());
      // The deferred search itself refuses: no offset to append at.
      const PhaseProgramBuilder empty(static_cast<std::uint16_t>(board().tile_count()));
      EXPECT_EQ(empty.earliest_transfer_offset_deferred(c.source, {}, c.receivers, *prepared, words, 0),
                Result<std::uint32_t>{std::unexpected(kUnencodableInitialSendControl)});
      for (std::uint32_t offset = 0; offset < 64; ++offset) {
        PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
        ASSERT_TRUE(builder.append_transfer_at(c.source, {}, c.receivers, *prepared, offset, words).has_value());
        EXPECT_EQ(builder.finish(), Result<PhasePrograms>{std::unexpected(kUnencodableInitialSendControl)})
            << "offset " << offset;
      }
    }
    EXPECT_GT(planned, 1000u);
    // Only the one count whose own teardown meets the send's first word.
    EXPECT_LE(refused.size(), 1u) << ::testing::PrintToString(refused);
  }
}

}  // namespace
}  // namespace vexil_exchange
