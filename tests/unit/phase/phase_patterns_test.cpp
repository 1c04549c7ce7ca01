// Generated phase files: one seed gives one file, and every pattern gives
// transfers the library plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <set>
#include <utility>

#include "vexil_exchange/phase/phase_patterns.hpp"

namespace vexil_exchange {
namespace {

// Runs the phase generator with small settings and checks properties of what comes out, not fixed
// files. The generated phase is written as text, parsed back, planned transfer by transfer and,
// for memory, reduced to byte ranges for each tile. options_for gives the tests a common starting
// point, and they override single fields before calling generate_phase. The last two tests turn to
// refusals: transfers that need more memory than a tile has, and options outside a pattern's
// limits.
GenerateOptions options_for(const std::string& pattern, std::uint64_t seed) {
  GenerateOptions options;
  options.pattern = pattern;
  options.seed = seed;
  options.tiles = 92;
  options.transfers = 32;
  options.words = 64;
  return options;
}

TEST(Generate, TheSameSeedGivesTheSameFileAndAnotherSeedAnother) {
  // Only these three patterns are required to change with the seed; halo is not held to that here.
  for (const std::string pattern : {"broadcast", "random", "paired"}) {
    SCOPED_TRACE(pattern);
    const auto first = generate_phase(options_for(pattern, 42));
    const auto again = generate_phase(options_for(pattern, 42));
    const auto other = generate_phase(options_for(pattern, 43));
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(phase_file_text(*first), phase_file_text(*again));
    EXPECT_NE(phase_file_text(*first), phase_file_text(*other));
  }
}

TEST(Generate, EveryPatternPlansOnTheBoardAndReadsBack) {
  const Topology topology = Topology::m420();
  for (const std::string& pattern : kGeneratePatterns) {
    SCOPED_TRACE(pattern);
    const auto phase = generate_phase(options_for(pattern, 9));
    ASSERT_TRUE(phase.has_value()) << phase.error().message;
    // Without a transfer the planning loop would pass having planned nothing.
    EXPECT_FALSE(phase->transfers.empty());
    for (std::size_t i = 0; i < phase->transfers.size(); ++i) {
      // Each transfer is planned alone, so this says nothing about two transfers getting in each
      // other's way.
      const auto planned = plan_phase_transfer(topology, phase->transfers[i]);
      EXPECT_TRUE(planned.has_value()) << "transfer " << i << ": " << to_string(planned.error());
    }
    const auto parsed = parse_phase_file(phase_file_text(*phase), "generated.json");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, *phase);
  }
}

// Grid neighbours are mutual: a tile that sends to a neighbour also receives
// from it, into the slot that faces it.
TEST(Generate, HaloNeighboursAreMutualAndUseDistinctSlots) {
  const auto phase = generate_phase(options_for("halo", 1));
  ASSERT_TRUE(phase.has_value());
  std::set<std::pair<std::uint16_t, std::uint16_t>> edges;
  for (const auto& t : phase->transfers) {
    // A set drops repeated addresses, so its size equals the number of receivers only if no two of
    // them store at the same address.
    std::set<std::uint32_t> slots(t.receive_addresses.begin(), t.receive_addresses.end());
    EXPECT_EQ(slots.size(), t.receivers.size()) << "source " << t.source;
    for (const auto r : t.receivers) edges.insert({t.source, r});
  }
  // One transfer for each of the 92 tiles, although the options ask for 32: halo follows the tile
  // count.
  EXPECT_EQ(phase->transfers.size(), 92U);
  // Edges are directed, so each one needs its reverse in the set.
  for (const auto& [s, r] : edges) EXPECT_TRUE(edges.contains({r, s})) << s << " -> " << r;
}

TEST(Generate, PairedTransfersSendToWholePairsOutsideTheSourcePair) {
  const auto phase = generate_phase(options_for("paired", 5));
  ASSERT_TRUE(phase.has_value());
  for (const auto& t : phase->transfers) {
    SCOPED_TRACE(t.source);
    EXPECT_TRUE(t.paired);
    // Has to be even before the loop below reads receivers two at a time.
    ASSERT_EQ(t.receivers.size() % 2, 0U);
    for (std::size_t i = 0; i < t.receivers.size(); i += 2) {
      // Flipping the lowest bit gives the other tile of a pair: 6 becomes 7 and 7 becomes 6.
      // Halving gives the pair number, so source 5, in pair 2, must not send to 4 or 5.
      EXPECT_EQ(t.receivers[i] ^ 1, t.receivers[i + 1]);
      EXPECT_NE(t.receivers[i] / 2, t.source / 2);
    }
  }
}

// No two receives of one tile share a byte, and no receive overlaps a send
// region of the same tile; random and paired sends each read a region of
// their own, broadcast groups all read the one buffer.
TEST(Generate, EveryReceiveOfATileHasItsOwnSlot) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;  // [first byte, end)
  // Takes a copy because it sorts. Once ranges are ordered by first byte, comparing neighbours is
  // enough: if each starts at or after the end of the one before, no two can meet. Ranges that
  // only touch pass, as 0 to 8 and 8 to 16 do.
  const auto overlapping = [](std::vector<Range> ranges) {
    std::ranges::sort(ranges);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].first < ranges[i - 1].second) return true;
    }
    return false;
  };
  for (const std::string& pattern : kGeneratePatterns) {
    for (const std::uint64_t seed : {2u, 3u}) {
      SCOPED_TRACE(pattern + " seed " + std::to_string(seed));
      GenerateOptions options = options_for(pattern, seed);
      // Few tiles for the 32 transfers and 5 groups asked for, so that tiles are used repeatedly
      // and slots have a chance to collide.
      options.tiles = 16;
      options.max_receivers = 3;
      options.group_size = 12;
      options.groups = 5;
      const auto phase = generate_phase(options);
      ASSERT_TRUE(phase.has_value()) << phase.error().message;
      std::map<std::uint16_t, std::vector<Range>> receives;
      std::map<std::uint16_t, std::vector<Range>> sends;
      std::map<std::uint16_t, std::set<std::uint32_t>> send_addresses;
      std::map<std::uint16_t, std::size_t> send_count;
      for (const auto& t : phase->transfers) {
        // A paired item takes 8 bytes, so 64 words are 512 bytes when paired and 256 otherwise.
        const std::uint32_t bytes = t.words * (t.paired ? 8U : 4U);
        for (std::size_t r = 0; r < t.receivers.size(); ++r) {
          EXPECT_EQ(t.receive_addresses[r] % 8, 0U);
          EXPECT_LE(t.receive_addresses[r] + bytes, 0x100000U);
          receives[t.receivers[r]].push_back({t.receive_addresses[r], t.receive_addresses[r] + bytes});
        }
        // The insert succeeds only the first time a source uses an address. Broadcast groups share
        // one buffer, and adding its range once per group would look like an overlap.
        if (send_addresses[t.source].insert(t.send_address).second) {
          sends[t.source].push_back({t.send_address, t.send_address + bytes});
        }
        ++send_count[t.source];
      }
      for (const auto& [tile, ranges] : receives) {
        EXPECT_FALSE(overlapping(ranges)) << "receives of tile " << tile;
        std::vector<Range> both = ranges;
        // A tile that receives may never send, so it is looked up without creating an entry.
        if (const auto found = sends.find(tile); found != sends.end()) {
          both.insert(both.end(), found->second.begin(), found->second.end());
        }
        EXPECT_FALSE(overlapping(both)) << "sends and receives of tile " << tile;
      }
      for (const auto& [tile, ranges] : sends) {
        EXPECT_FALSE(overlapping(ranges)) << "sends of tile " << tile;
        // Outside broadcast there must be as many distinct send addresses as sends, so no two
        // sends of a tile start at the same place.
        const std::size_t regions = pattern == "broadcast" ? 1 : send_count[tile];
        EXPECT_EQ(send_addresses[tile].size(), regions) << "tile " << tile;
      }
    }
  }
}

TEST(Generate, RefusesTransfersWhoseSlotsDoNotFit) {
  // At 4148 words a receive takes 16592 bytes, or 33184 when paired. With 200 transfers on 2
  // tiles, one tile gets at least 100 receives; with 100 paired transfers on 2 pairs, one pair
  // gets at least 50. Either way that is 1659200 bytes, beyond the 1048576 below 0x100000.
  const struct {
    const char* what;
    std::string pattern;
    std::uint32_t tiles;
    std::uint32_t transfers;
    std::string message_start;
  } cases[] = {
      {"receives past 0x100000", "random", 2, 200, "transfers: the "},
      {"paired receives past 0x100000", "paired", 4, 100, "transfers: the "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GenerateOptions options = options_for(c.pattern, 1);
    options.tiles = c.tiles;
    options.transfers = c.transfers;
    options.max_receivers = 1;
    options.words = 4148;
    const auto phase = generate_phase(options);
    ASSERT_FALSE(phase.has_value());
    EXPECT_TRUE(phase.error().message.starts_with(c.message_start)) << phase.error().message;
    EXPECT_TRUE(phase.error().message.ends_with("(fewer transfers or words)")) << phase.error().message;
  }
  GenerateOptions broadcast = options_for("broadcast", 1);
  broadcast.group_size = 1471;
  // The range from 0x60000 to 0x100000 has 655360 bytes. Forty receives of 16592 bytes need
  // 663680, while 39 would need 647088 and fit.
  broadcast.groups = 40;
  broadcast.words = 4148;
  const auto phase = generate_phase(broadcast);
  ASSERT_FALSE(phase.has_value());
  EXPECT_TRUE(phase.error().message.find("do not fit between 0x60000 and 0x100000") != std::string::npos)
      << phase.error().message;
}

TEST(Generate, RejectsOptionsThePatternCannotMeet) {
  // Starts from the default options, not options_for, and lets each row change just what it needs,
  // so the refusal comes from that change. The change is a generic parameter because every lambda
  // has its own type.
  const auto options = [](std::string pattern, auto change) {
    GenerateOptions o;
    o.pattern = std::move(pattern);
    change(o);
    return o;
  };
  // Most limits are missed by one: 1473 tiles against 1472, source 1472 against 1471, and 4
  // receivers among 4 tiles, where the source leaves 3.
  const struct {
    const char* what;
    GenerateOptions options;
    std::string message;
  } cases[] = {
      {"unknown pattern", options("ring", [](auto&) {}), "unknown pattern \"ring\""},
      {"no words", options("halo", [](auto& o) { o.words = 0; }), "words: out of range (1 to 4148)"},
      {"too many tiles", options("random", [](auto& o) { o.tiles = 1473; }),
       "tiles: the random pattern needs 2 to 1472 tiles"},
      {"odd paired tiles", options("paired", [](auto& o) { o.tiles = 9; }),
       "tiles: the paired pattern needs an even number of tiles"},
      {"too many receivers", options("random", [](auto& o) { o.tiles = 4, o.max_receivers = 4; }),
       "max_receivers: out of range (1 to 3)"},
      {"source off the board", options("broadcast", [](auto& o) { o.source = 1472; }),
       "source: out of range (largest 1471)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto phase = generate_phase(c.options);
    ASSERT_FALSE(phase.has_value());
    EXPECT_EQ(phase.error().message, c.message);
  }
}

}  // namespace
}  // namespace vexil_exchange
