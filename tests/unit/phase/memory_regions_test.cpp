// Memory regions of a phase: regions past the end of tile memory, receives
// over receives and receives over sends are refused before anything is
// placed, naming both transfers, the tile and the shared bytes; touching
// regions and exact ends pass; the overlap opt-out keeps the end rule.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// Checks that a phase is refused with one exact error when two regions share bytes of a tile or a
// region runs out of tile memory. A single table of cases feeds two tests: one calls
// check_memory_regions directly, the other goes through place_phase with and without the overlap
// opt-out. Small builders make the transfers and the expected errors, so each row shows only the
// addresses and sizes that matter. The last test builds errors by hand and pins their text.
// PrintTo sits in the library's namespace because gtest finds it by argument-dependent lookup, and
// it makes failed comparisons readable.
inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using Tiles = std::vector<std::uint16_t>;
using Kind = MemoryConflictKind;

using testing::board;

PhaseTransfer transfer(std::uint16_t source, Tiles receivers, std::uint32_t words, std::uint32_t send,
                       std::uint32_t receive, bool paired = false) {
  // Every receiver stores at the same address, so a transfer to tiles 20 and 30 claims one range
  // on each. The size has to be read here, before the next statement moves the receivers out.
  std::vector<std::uint32_t> addresses(receivers.size(), receive);
  return PhaseTransfer{source, std::move(receivers), words, paired, std::nullopt, send, std::move(addresses)};
}

// Builds the error a row expects. `end` is exclusive, and it is 64 bits wide beside a 32-bit
// `first`. For an overlap the two bound only the shared bytes; for a region past the end they
// bound the whole region. `send` tells which region of the transfer ran past the end and stays
// false in the overlap rows.
PhaseError conflict(std::size_t index, Kind kind, std::uint16_t tile, std::uint32_t first, std::uint64_t end,
                    std::size_t other, bool send = false) {
  // Deriving the message from the kind keeps a row from pairing one kind with the text of another.
  // The last arm serves ReceiveOverSend.
  const ScheduleMessage message = kind == Kind::PastMemoryEnd        ? ScheduleMessage::RegionPastTileMemoryEnd
                                  : kind == Kind::ReceiveOverReceive ? ScheduleMessage::OverlappingReceiveRegions
                                                                     : ScheduleMessage::ReceiveRegionOverlapsSendRegion;
  return PhaseError{PhaseErrorSite::Transfer, index, ExchangeError::schedule(message),
                    MemoryConflict{kind, tile, first, end, other, send}};
}

// One phase and the single error expected for it. A phase with several conflicts still reports
// one, as the last row shows: transfers 0 and 1 overlap, yet only transfer 2 is named.
struct RegionCase {
  const char* what;
  std::vector<PhaseTransfer> transfers;
  std::optional<PhaseError> want;  // absent: accepted
};

// Tiles 10, 20, 30 and 60/61 are ordinary tiles; 0/1 and 2/3 are pairs.
const std::vector<RegionCase>& region_cases() {
  // Built on the first call and shared by both tests. An ordinary word is 4 bytes, so 32 words at
  // 0x60000 end at 0x60080, and a receive at 0x60040 shares 0x60040 up to 0x60080. Two overlapping
  // receives are reported on the later transfer, with the earlier as `other`. A receive over a
  // send is reported on the receiving transfer whatever the order, so it can be index 0 with
  // `other` 1. A loopback, or a region past the end, gives its own index twice.
  static const std::vector<RegionCase> cases = {
      // Receives over receives.
      {"two receives overlap on one tile",
       {transfer(10, {20}, 32, 0x40000, 0x60000), transfer(30, {20}, 32, 0x40000, 0x60040)},
       conflict(1, Kind::ReceiveOverReceive, 20, 0x60040, 0x60080, 0)},
      {"a receive inside an earlier one, named by the later transfer",
       {transfer(30, {20}, 8, 0x40000, 0x60040), transfer(10, {20}, 64, 0x40000, 0x60000)},
       conflict(1, Kind::ReceiveOverReceive, 20, 0x60040, 0x60060, 0)},
      {"one word shared at the end",
       {transfer(10, {20}, 32, 0x40000, 0x60000), transfer(30, {20}, 32, 0x40000, 0x6007c)},
       conflict(1, Kind::ReceiveOverReceive, 20, 0x6007c, 0x60080, 0)},
      {"receives that touch", {transfer(10, {20}, 32, 0x40000, 0x60000), transfer(30, {20}, 32, 0x40000, 0x60080)},
       std::nullopt},
      {"the same address on different tiles", {transfer(10, {20, 30}, 32, 0x40000, 0x60000)}, std::nullopt},
      {"a paired receive counts 8 bytes an item",
       {transfer(0, {2, 3}, 16, 0x50000, 0x60000, true), transfer(10, {2}, 4, 0x40000, 0x6007c)},
       conflict(1, Kind::ReceiveOverReceive, 2, 0x6007c, 0x60080, 0)},
      {"a paired receive touching an ordinary one",
       {transfer(0, {2, 3}, 16, 0x50000, 0x60000, true), transfer(10, {2}, 4, 0x40000, 0x60080)}, std::nullopt},
      // Receives over sends.
      {"a receive where a send of the tile reads",
       {transfer(10, {20}, 512, 0x40000, 0x60000), transfer(30, {10}, 64, 0x40000, 0x40600)},
       conflict(1, Kind::ReceiveOverSend, 10, 0x40600, 0x40700, 0)},
      {"a later send reading where an earlier receive stored",
       {transfer(30, {10}, 64, 0x40000, 0x40600), transfer(10, {20}, 512, 0x40000, 0x60000)},
       conflict(0, Kind::ReceiveOverSend, 10, 0x40600, 0x40700, 1)},
      {"a loopback receiving over its own send",
       {transfer(60, {60, 61}, 512, 0x40000, 0x40100)},
       conflict(0, Kind::ReceiveOverSend, 60, 0x40100, 0x40800, 0)},
      {"a loopback receiving right after its own send", {transfer(60, {60, 61}, 64, 0x40000, 0x40100)},
       std::nullopt},
      {"a receive ending where a send starts",
       {transfer(10, {20}, 64, 0x40100, 0x60000), transfer(30, {10}, 64, 0x40000, 0x40000)}, std::nullopt},
      {"sends sharing bytes", {transfer(10, {20}, 64, 0x40000, 0x60000), transfer(10, {30}, 64, 0x40080, 0x60000)},
       std::nullopt},
      // The end of tile memory, for each region and unit.
      {"a receive ending at the end of memory", {transfer(1, {2}, 8, 0x40000, 0xfffe0)}, std::nullopt},
      {"a receive one word past it", {transfer(1, {2}, 8, 0x40000, 0xfffe4)},
       conflict(0, Kind::PastMemoryEnd, 2, 0xfffe4, 0x100004, 0)},
      {"the longest receive wrapping the pointer", {transfer(1, {2}, 4148, 0x40000, 0xffffc)},
       conflict(0, Kind::PastMemoryEnd, 2, 0xffffc, 0xffffc + 4148 * 4, 0)},
      {"a send ending at the end of memory", {transfer(1, {2}, 8, 0xfffe0, 0x60000)}, std::nullopt},
      {"a send past it", {transfer(1, {2}, 8, 0xffffc, 0x60000)},
       conflict(0, Kind::PastMemoryEnd, 1, 0xffffc, 0x10001c, 0, true)},
      {"a paired send ending at the end of memory", {transfer(0, {2, 3}, 4, 0xfffe0, 0x60000, true)},
       std::nullopt},
      {"a paired send one item past it", {transfer(0, {2, 3}, 4, 0xfffe8, 0x60000, true)},
       conflict(0, Kind::PastMemoryEnd, 0, 0xfffe8, 0x100008, 0, true)},
      {"a paired send from the last address its field takes", {transfer(0, {2, 3}, 8, 0x1ffff8, 0x60000, true)},
       conflict(0, Kind::PastMemoryEnd, 0, 0x1ffff8, 0x200038, 0, true)},
      {"a paired receive ending at the end of memory", {transfer(0, {2, 3}, 4, 0x50000, 0xfffe0, true)},
       std::nullopt},
      {"a paired receive one word past it", {transfer(0, {2, 3}, 4, 0x50000, 0xfffe4, true)},
       conflict(0, Kind::PastMemoryEnd, 2, 0xfffe4, 0x100004, 0)},
      {"the end is checked before any overlap",
       {transfer(10, {20}, 32, 0x40000, 0x60000), transfer(30, {20}, 32, 0x40000, 0x60040),
        transfer(1, {2}, 8, 0xffffc, 0x60000)},
       conflict(2, Kind::PastMemoryEnd, 1, 0xffffc, 0x10001c, 2, true)},
  };
  return cases;
}

TEST(MemoryRegions, RefusesEachConflictAndAcceptsTouchingRegionsAndExactEnds) {
  for (const auto& c : region_cases()) {
    SCOPED_TRACE(c.what);
    const auto checked = check_memory_regions(c.transfers);
    // Rows without an error leave the loop here, since `want` must not be dereferenced when
    // absent. The streamed error() is evaluated only if the expectation fails, which is the only
    // time it exists.
    if (!c.want) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
      continue;
    }
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *c.want);
  }
}

// place_phase runs the check before placing anything, so every front end
// meets it; the opt-out compiles the overlapping phases but not the ones
// running off the end of memory.
TEST(MemoryRegions, PlacePhaseRefusesConflictsUnlessOverlapIsAllowed) {
  for (const auto& c : region_cases()) {
    if (!c.want) continue;
    SCOPED_TRACE(c.what);
    PlacementOptions options;
    options.order = PlacementOrder::Given;
    const auto refused = place_phase(board(), c.transfers, {}, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), *c.want);

    // The same options object is used again with only this flag changed, so a different outcome
    // can come from the flag alone.
    options.allow_memory_overlap = true;
    const auto allowed = place_phase(board(), c.transfers, {}, options);
    // The last row has both an overlap and a send past the end; with overlap allowed it must still
    // give the same end error.
    if (c.want->memory.kind == Kind::PastMemoryEnd) {
      ASSERT_FALSE(allowed.has_value());
      EXPECT_EQ(allowed.error(), *c.want);
    } else {
      // An overlapping row has to be placeable in every other respect, so a new row with a second,
      // unrelated mistake would fail here.
      EXPECT_TRUE(allowed.has_value()) << allowed.error();
    }
  }
}

TEST(MemoryRegions, RefusalsNameBothTransfersTheTileAndTheBytes) {
  // The text names the last byte, while the error holds the exclusive end: 0x60080 prints as
  // 0x6007f. In the third row 4148 words are 0x40d0 bytes, and 0xffffc plus 0x40d0 gives 0x1040cc,
  // printed as 0x1040cb.
  const struct {
    const char* what;
    PhaseError error;
    const char* want;
  } cases[] = {
      {"receive over receive", conflict(1, Kind::ReceiveOverReceive, 20, 0x60040, 0x60080, 0),
       "transfer 1: receives into 0x60040 to 0x6007f on tile 20, where transfer 0 also receives"},
      {"receive over send", conflict(0, Kind::ReceiveOverSend, 10, 0x40600, 0x40700, 1),
       "transfer 0: receives into 0x40600 to 0x406ff on tile 10, where transfer 1 sends from"},
      {"receive past the end", conflict(0, Kind::PastMemoryEnd, 2, 0xffffc, 0x1040cc, 0),
       "transfer 0: receives into 0xffffc to 0x1040cb on tile 2, past the end of tile memory at 0x100000"},
      {"send past the end", conflict(3, Kind::PastMemoryEnd, 0, 0x1ffff8, 0x200038, 3, true),
       "transfer 3: sends from 0x1ffff8 to 0x200037 on tile 0, past the end of tile memory at 0x100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_string(c.error), c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
