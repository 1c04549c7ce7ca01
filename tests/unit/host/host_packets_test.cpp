/*
 * Checks the two-word host packet headers from their parts up to the whole. The first tests cover
 * the size class, the offset and length word, the route bits, the tile limit and the multiplexer
 * value one by one. The later ones check the headers that combine these parts, first against fixed
 * words and then by decoding random headers back into their inputs. Bad input is expected to come
 * back as the one host packet error, except in the route helpers, which return plain words for any
 * tile number.
 */
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "support/host_printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/host/host.hpp"

namespace vexil_exchange {
namespace {

// Holds just the error half of a Result, so the same constant compares with results of different
// value types.
const auto kHostPacketError = std::unexpected(ExchangeError::host_packet());

// Short takes 4 to 60 bytes in steps of 4 at an offset that is a multiple of 4. Long takes 64 to
// 1024 bytes in steps of 64 at an offset that is a multiple of 64. A length in the Long range at a
// lesser offset is refused, not demoted to Short.
TEST(HostPacketSize, ClassifiesBothClassesAtTheirBounds) {
  const struct {
    const char* what;
    std::uint32_t host_offset, bytes;
    // An empty optional stands for the expected host packet error.
    std::optional<HostPacketSize> want;
  } cases[] = {
      {"zero bytes", 0, 0, std::nullopt},
      {"smallest Short", 0, 4, HostPacketSize::Short},
      {"Short length not a multiple of 4", 0, 6, std::nullopt},
      {"Short offset not a multiple of 4", 2, 4, std::nullopt},
      {"largest Short", 4, 60, HostPacketSize::Short},
      {"between the classes", 0, 62, std::nullopt},
      {"smallest Long", 0, 64, HostPacketSize::Long},
      {"Long length at a 32-byte offset", 32, 64, std::nullopt},
      {"Long length at a 4-byte offset", 4, 64, std::nullopt},
      {"Long length not a multiple of 64", 0, 96, std::nullopt},
      {"largest Long", 0xffffffc0, 1024, HostPacketSize::Long},
      {"one Long unit past the largest", 0, 1088, std::nullopt},
      {"one Short unit past the largest Long", 0, 1028, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = host_packet_size(c.host_offset, c.bytes);
    if (c.want) {
      EXPECT_EQ(got, Result<HostPacketSize>{*c.want});
    } else {
      EXPECT_EQ(got, kHostPacketError);
    }
  }
}

// The word is the offset in units shifted left by 4, with the number of units in the low 4 bits; a
// unit is 4 bytes for Short and 64 for Long. Offset 0x1ffffffc as Short is unit 0x7ffffff, so one
// unit gives 0x7ffffff1, while 0x20000000 would need a 28th offset bit. For 1024 bytes the 16
// units wrap to 0 in the length field, so offset 0x400 gives 0x100.
TEST(HostAddressLength, FitsThirtyOneBitsAndMatchesTheClass) {
  const struct {
    const char* what;
    // The calls run while the table is being built, before the loop sets its trace; the loop only
    // compares stored results.
    Result<std::uint32_t> got, want;
  } cases[] = {
      {"Short, last offset that fits", host_address_length(0x1ffffffc, 4, HostPacketSize::Short), 0x7ffffff1u},
      {"Short, first offset past the field", host_address_length(0x20000000, 4, HostPacketSize::Short),
       kHostPacketError},
      {"Short, top of the offset range", host_address_length(0xfffffffc, 4, HostPacketSize::Short),
       kHostPacketError},
      {"Long, top of the offset range", host_address_length(0xffffffc0, 64, HostPacketSize::Long), 0x3ffffff1u},
      {"Long, 16 units written as 0", host_address_length(0x400, 1024, HostPacketSize::Long), 0x00000100u},
      {"Long, 15 units", host_address_length(0, 960, HostPacketSize::Long), 0x0000000fu},
      {"Short, 15 units", host_address_length(0, 60, HostPacketSize::Short), 0x0000000fu},
      // A range outside its class would read as another length or spill into the offset field.
      {"4 bytes as Long", host_address_length(0, 4, HostPacketSize::Long), kHostPacketError},
      {"2048 bytes as Long", host_address_length(0, 2048, HostPacketSize::Long), kHostPacketError},
      {"64 bytes as Short", host_address_length(0, 64, HostPacketSize::Short), kHostPacketError},
      {"Long at a Short offset", host_address_length(4, 64, HostPacketSize::Long), kHostPacketError},
      {"zero bytes", host_address_length(0, 0, HostPacketSize::Short), kHostPacketError},
      {"no such class", host_address_length(0, 4, static_cast<HostPacketSize>(2)), kHostPacketError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The first word is the tile number shifted left by 15 and the second repeats its lowest bit at
// bit 31. For tile 4095 that gives 0x07ff8000 and 0x80000000. No range check happens at this
// level, so 0xffff spreads up to bit 30, and the tile limit has to be enforced by the callers.
TEST(HostRoute, PlacesTheTileBitsAndNeverFails) {
  const struct {
    std::uint16_t tile;
    std::uint32_t word0, word1;
  } cases[] = {
      {0, 0x00000000, 0x00000000},     {1, 0x00008000, 0x80000000},
      {2, 0x00010000, 0x00000000},     {2048, 0x04000000, 0x00000000},
      {4095, 0x07ff8000, 0x80000000},  {0xffff, 0x7fff8000, 0x80000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << c.tile);
    EXPECT_EQ(host_route_word0(c.tile), c.word0);
    EXPECT_EQ(host_route_word1(c.tile), c.word1);
  }
}

TEST(HostTile, AcceptsTilesUpTo4095Everywhere) {
  EXPECT_TRUE(validate_host_tile(0).has_value());
  EXPECT_TRUE(validate_host_tile(4095).has_value());
  // 4096 is the first number past the limit and 0xffff the largest the type holds. The other
  // arguments below are valid, so the tile alone causes each refusal.
  const std::uint16_t rejected[] = {4096, 0xffff};
  for (const std::uint16_t tile : rejected) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << tile);
    EXPECT_EQ(validate_host_tile(tile), kHostPacketError);
    EXPECT_EQ(host_mux_for_tile(tile), kHostPacketError);
    EXPECT_EQ(host_to_tile_packet(tile, 0x50000, 0, 4), kHostPacketError);
    EXPECT_EQ(tile_to_host_packet(tile, 0, 4), kHostPacketError);
    EXPECT_EQ(zero_byte_read_packet(tile, 0x50000), kHostPacketError);
  }
}

// The value is 0x600 plus the tile number with bit 1 cleared and the bits above the low six
// dropped. Tile 31 is 0x1f, which becomes 0x1d and selects 0x61d.
TEST(HostMux, SelectsARowEndpointForEveryTile) {
  for (std::uint32_t tile = 0; tile <= 4095; ++tile) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << tile);
    const auto mux = host_mux_for_tile(static_cast<std::uint16_t>(tile));
    ASSERT_TRUE(mux.has_value());
    EXPECT_GE(*mux, 0x600u);
    EXPECT_LE(*mux, 0x63du);
    EXPECT_EQ(*mux & 2u, 0u);
    EXPECT_EQ(*mux & 0x3fu, tile & 0x3du);
  }
}

// The window runs from 0x50000 up to but not including 0x54000, in 512 slots of 32 bytes. The slot
// index fills the low 9 bits of the first word: 0x53fe0 is slot 511, which turns 0x200 into 0x3ff.
TEST(HostToTilePacket, AcceptsOnlySlotsOfTheExchangeWindow) {
  const struct {
    const char* what;
    std::uint32_t tile_address;
    Result<HostPacketHeader> want;
  } cases[] = {
      {"slot below the window", 0x4ffe0, kHostPacketError},
      {"first slot", 0x50000, HostPacketHeader{0xcc000200, 0x00000001}},
      {"address between slots", 0x50010, kHostPacketError},
      {"address one word into a slot", 0x50004, kHostPacketError},
      {"last slot", 0x53fe0, HostPacketHeader{0xcc0003ff, 0x00000001}},
      {"first address past the window", 0x54000, kHostPacketError},
      {"far above the window", 0xffffffe0, kHostPacketError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_to_tile_packet(0, c.tile_address, 0, 4), c.want);
    const auto zero = zero_byte_read_packet(0, c.tile_address);
    if (c.want) {
      // A zero-byte read shares the first word of a normal packet to the same slot. Its second
      // word is 0 here because tile 0 adds no route bit and there is neither offset nor length.
      EXPECT_EQ(zero, (HostPacketHeader{c.want->word0, 0}));
    } else {
      EXPECT_EQ(zero, kHostPacketError);
    }
  }
}

TEST(HostToTilePacket, RouteOfHighTilesIsOredIntoTheStreamEndBits) {
  // Tiles from 2048 on reach bit 26, which the opcode already sets.
  EXPECT_EQ(host_to_tile_packet(4095, 0x50000, 64, 64), (HostPacketHeader{0xefff8200, 0x80000011}));
  // The tile-to-host opcode leaves bit 26 clear, so here the bit comes from the tile: 2049 shifted
  // left by 15 is 0x04008000.
  EXPECT_EQ(tile_to_host_packet(2049, 0, 4), (HostPacketHeader{0x84008000, 0x80000001}));
}

// Every valid header reads back as the fields it was built from.
TEST(HostPackets, RandomHeadersDecodeToTheirFields) {
  constexpr std::uint64_t kSeed = 0x7061636b657473;
  // The fixed seed makes each run repeat the same cases, and the trace names seed and case number
  // for a failing one.
  SplitMix64 rng(kSeed);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << " case " << i);
    const auto tile = static_cast<std::uint16_t>(rng.below(4096));
    const bool is_long = rng.chance(1, 2);
    const std::uint32_t unit = is_long ? 64 : 4;
    const auto bytes = static_cast<std::uint32_t>(unit * rng.between(1, is_long ? 16 : 15));
    // The largest offset whose unit index still fits the 27-bit field for Short, or 32 bits of
    // address for Long.
    const std::uint64_t offset_limit = is_long ? 0xffffffc0u : 0x1ffffffcu;
    const auto host_offset = static_cast<std::uint32_t>(rng.between(0, offset_limit / unit) * unit);
    const auto slot = static_cast<std::uint32_t>(rng.below(512));
    const bool to_tile = rng.chance(1, 2);
    const auto header = to_tile ? host_to_tile_packet(tile, 0x50000 + 32 * slot, host_offset, bytes)
                                : tile_to_host_packet(tile, host_offset, bytes);
    ASSERT_TRUE(header.has_value()) << header.error();
    const std::uint32_t word0 = header->word0, word1 = header->word1;
    // Bit 26 of a host-to-tile word0 is an opcode bit as well as the top route bit.
    const std::uint32_t route_mask = to_tile ? 0x3ff : 0x7ff;
    // Joins the upper route bits with the lowest tile bit, which sits apart at bit 15. Towards a
    // tile the top bit is masked on both sides, so tile 2049 is compared as 1.
    EXPECT_EQ(((word0 >> 16) & route_mask) << 1 | ((word0 >> 15) & 1), tile & (route_mask << 1 | 1));
    EXPECT_EQ(word1 >> 31, tile & 1u);
    EXPECT_EQ(((word0 >> 29) & 1) != 0, is_long);
    const std::uint32_t length = word1 & 0xf;
    // A length field of 0 means 16 units, which just the Long class can reach.
    EXPECT_EQ((length == 0 ? 16 : length) * unit, bytes);
    EXPECT_EQ(static_cast<std::uint64_t>((word1 >> 4) & 0x7ffffff) * unit, host_offset);
    if (to_tile) {
      EXPECT_EQ(word0 & 0x1ff, slot);
      EXPECT_EQ(word0 & 0x0c000200, 0x0c000200u);
    } else {
      // A tile-to-host header carries no tile address, so the bits below the route stay 0.
      EXPECT_EQ(word0 & 0x7fff, 0u);
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
