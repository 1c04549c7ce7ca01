/*
 * Checks how a long transfer is cut into host packets in both directions. A Request goes through
 * plan to the planner for its direction, and expect_sound_plan then walks the chunks with running
 * totals and verifies each against the packet rules. Random requests test these rules broadly, two
 * fixed requests pin exact chunk sizes, and a table lists requests that must fail as a whole.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/host/host.hpp"

namespace vexil_exchange {
namespace {

const auto kHostPacketError = std::unexpected(ExchangeError::host_packet());

enum class Direction { HostToTile, TileToHost };

// Keeps the planner's arguments together with the direction, because the chunk limit and the
// expected header both depend on it.
struct Request {
  Direction direction;
  std::uint16_t tile;
  std::uint32_t tile_address, host_offset, bytes;
};

Result<std::vector<HostTransferChunk>> plan(const Request& r) {
  return r.direction == Direction::HostToTile ? plan_host_to_tile(r.tile, r.tile_address, r.host_offset, r.bytes)
                                              : plan_tile_to_host(r.tile, r.tile_address, r.host_offset, r.bytes);
}

// What a planned transfer promises its caller: every chunk is a valid packet
// for its offset with the header of its direction, chunks follow each other on
// both sides, no chunk crosses a host page, they add up to the request, and
// each chunk is the largest packet the rules allow at its offset.
void expect_sound_plan(const Request& r, const std::vector<HostTransferChunk>& chunks) {
  const std::uint32_t long_max = r.direction == Direction::HostToTile ? 1024 : TILE_TO_HOST_MAX_BYTES;
  // The totals are 64 bits wide so that a sum past 2^32 shows up as a mismatch and does not wrap
  // to a small address.
  std::uint64_t tile = r.tile_address, host = r.host_offset, remaining = r.bytes;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "chunk " << i << ": " << ::testing::PrintToString(chunks[i]));
    const auto& c = chunks[i];
    ASSERT_EQ(c.tile_address, tile);
    ASSERT_EQ(c.host_offset, host);
    // Has to stop the check on failure, because the unsigned subtraction below would wrap if a
    // chunk exceeded what is left.
    ASSERT_LE(c.bytes, remaining);
    EXPECT_TRUE(host_packet_size(c.host_offset, c.bytes).has_value());
    EXPECT_EQ(c.header, r.direction == Direction::HostToTile
                            ? host_to_tile_packet(r.tile, c.tile_address, c.host_offset, c.bytes)
                            : tile_to_host_packet(r.tile, c.host_offset, c.bytes));
    // Bytes up to the next page boundary, or a full page when the offset sits on one. With
    // 4096-byte pages, offset 4060 leaves 36.
    const std::uint64_t page_left = HOST_PAGE_BYTES - c.host_offset % HOST_PAGE_BYTES;
    EXPECT_LE(c.bytes, page_left) << "crosses a host page";
    EXPECT_LE(c.bytes, long_max);
    const std::uint64_t available = std::min(remaining, page_left);
    // Three cases decide the size: Long when the offset is aligned and 64 bytes are available, the
    // whole rest when it fits one Short packet, and otherwise a 32-byte step. With 904 bytes left
    // at a page start, Long takes 896, since 960 would exceed the rest.
    if (c.host_offset % 64 == 0 && available >= 64) {
      // A Long packet one unit longer would pass the limit, the page or the request.
      EXPECT_EQ(c.bytes % 64, 0u);
      EXPECT_TRUE(c.bytes + 64 > long_max || c.bytes + 64 > available);
    } else if (available <= 60) {
      EXPECT_EQ(c.bytes, available) << "a Short packet takes the whole rest";
    } else {
      EXPECT_EQ(c.bytes, 32u) << "unaligned stretches move in 32-byte steps";
    }
    tile += c.bytes;
    host += c.bytes;
    remaining -= c.bytes;
  }
  // Catches a plan that ends early; the checks in the loop look just at chunks that exist.
  EXPECT_EQ(remaining, 0u);
}

TEST(HostTransferPlanning, RandomRequestsGiveSoundPlans) {
  constexpr std::uint64_t kSeed = 0x706c616e6e6572;
  SplitMix64 rng(kSeed);
  int planned_to_tile = 0;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << " case " << i);
    Request r{};
    r.tile = static_cast<std::uint16_t>(rng.below(4096));
    // Half the host offsets sit on the 32-byte grid.
    const auto page = static_cast<std::uint32_t>(rng.below(1u << 17));
    const std::uint64_t in_page = rng.chance(1, 2) ? 32 * rng.below(128) : 4 * rng.below(1024);
    // Pages are drawn below 2^17, which keeps the starting offset under 0x20000000, where the
    // Short offset field ends.
    r.host_offset = static_cast<std::uint32_t>(page * HOST_PAGE_BYTES + in_page);
    if (rng.chance(1, 2)) {
      r.direction = Direction::HostToTile;
      r.tile_address = 0x50000 + static_cast<std::uint32_t>(32 * rng.below(512));
      // The size is limited to what remains of the window, so a refusal cannot come from running
      // past its end. The last slot, 0x53fe0, leaves 32 bytes, or at most 8 words.
      r.bytes = static_cast<std::uint32_t>(4 * rng.between(1, (0x54000 - r.tile_address) / 4));
    } else {
      r.direction = Direction::TileToHost;
      r.tile_address = static_cast<std::uint32_t>(4 * rng.below(0x40000));
      // Half the sizes stay within 256 bytes, the largest tile-to-host chunk; the others reach
      // 16384 and cross several pages.
      r.bytes = static_cast<std::uint32_t>(4 * rng.between(1, rng.chance(1, 2) ? 64 : 4096));
    }
    SCOPED_TRACE(::testing::Message() << (r.direction == Direction::HostToTile ? "host to tile" : "tile to host")
                                      << " tile " << r.tile << " tile address " << r.tile_address
                                      << " host offset " << r.host_offset << " bytes " << r.bytes);
    const auto chunks = plan(r);
    if (r.direction == Direction::TileToHost || r.host_offset % 32 == 0) {
      // Nothing can fail: tile-to-host headers carry no tile address, and a
      // 32-byte aligned host offset keeps every host-to-tile chunk on a slot.
      ASSERT_TRUE(chunks.has_value()) << chunks.error();
    }
    if (!chunks) {
      // A page-ending piece off the 32-byte grid followed by more data.
      EXPECT_EQ(chunks, kHostPacketError);
      continue;
    }
    if (r.direction == Direction::HostToTile) ++planned_to_tile;
    expect_sound_plan(r, *chunks);
  }
  // Refused plans skip the checks, so this guards against a planner that refuses too much. About
  // 1500 of the 3000 requests go to a tile, and about half of those start on the 32-byte grid,
  // where a plan must succeed.
  EXPECT_GT(planned_to_tile, 750) << "too few host-to-tile plans succeeded to test them";
}

TEST(HostTransferPlanning, SplitsFiveThousandBytesToATileAtThePageBoundary) {
  const auto chunks = plan_host_to_tile(0, 0x50000, 0, 5000);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  std::vector<std::uint32_t> sizes;
  for (const auto& c : *chunks) sizes.push_back(c.bytes);
  // Four full packets end exactly at the page boundary at 4096. Of the 904 bytes left, 896 is the
  // largest multiple of 64, and the last 8 go as a Short packet.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{1024, 1024, 1024, 1024, 896, 8}));
  expect_sound_plan({Direction::HostToTile, 0, 0x50000, 0, 5000}, *chunks);
}

TEST(HostTransferPlanning, RealignsAfterOneStepFromAThirtyTwoByteOffset) {
  const auto chunks = plan_tile_to_host(5, 0x60000, 32, 512);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  std::vector<std::uint32_t> sizes;
  for (const auto& c : *chunks) sizes.push_back(c.bytes);
  // The first 32 bytes bring the offset to 64, where Long packets can start. Of the 480 left, 256
  // is the limit for this direction, then 192 is the largest multiple of 64 within 224, and 32
  // remain.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 256, 192, 32}));
}

// A failure partway through gives an error and no partial plan. From offset 4060 the first piece
// is 36 bytes, so the next would start at 0x50024, which is not a slot. A tile range ending
// exactly at 2^32 is refused too, because the address after its last chunk does not fit 32 bits.
TEST(HostTransferPlanning, RejectsBadRequestsWithoutChunks) {
  const struct {
    const char* what;
    Result<std::vector<HostTransferChunk>> got;
  } cases[] = {
      {"host to tile, zero bytes", plan_host_to_tile(0, 0x50000, 0, 0)},
      {"host to tile, bytes not a multiple of 4", plan_host_to_tile(0, 0x50000, 0, 6)},
      {"host to tile, tile address off a slot", plan_host_to_tile(0, 0x50010, 0, 4)},
      {"host to tile, host offset not a multiple of 4", plan_host_to_tile(0, 0x50000, 2, 4)},
      {"host to tile, tile 4096", plan_host_to_tile(4096, 0x50000, 0, 4)},
      {"host to tile, below the window", plan_host_to_tile(0, 0x4ffe0, 0, 64)},
      {"host to tile, page-ending piece off the slot grid", plan_host_to_tile(0, 0x50000, 4060, 100)},
      {"tile to host, zero bytes", plan_tile_to_host(0, 0x60000, 0, 0)},
      {"tile to host, bytes not a multiple of 4", plan_tile_to_host(0, 0x60000, 0, 2)},
      {"tile to host, tile address not a multiple of 4", plan_tile_to_host(0, 0x60002, 0, 4)},
      {"tile to host, host offset not a multiple of 4", plan_tile_to_host(0, 0x60000, 1, 4)},
      {"tile to host, tile 4096", plan_tile_to_host(4096, 0x60000, 0, 4)},
      {"tile to host, Short offset past its field", plan_tile_to_host(0, 0x60000, 0x20000004, 8)},
      {"tile to host, tile address overflows", plan_tile_to_host(0, 0xffffff00, 0, 512)},
      {"tile to host, last chunk ends at 2^32 on the tile", plan_tile_to_host(0, 0xffffff00, 0, 256)},
      {"tile to host, host offset overflows", plan_tile_to_host(0, 0, 0xffffff00, 512)},
      {"tile to host, host offset wraps in a Short step", plan_tile_to_host(0, 0, 0xfffffffc, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, kHostPacketError);
  }
}

}  // namespace
}  // namespace vexil_exchange
