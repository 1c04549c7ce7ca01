// Registered checks of the host packets, host transfer planning and host-side
// programs.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_printers.hpp"
#include "vexil_exchange/host.hpp"

namespace vexil_exchange {
namespace {

std::vector<std::uint32_t> chunk_sizes(const std::vector<HostTransferChunk>& chunks) {
  std::vector<std::uint32_t> sizes;
  for (const auto& chunk : chunks) sizes.push_back(chunk.bytes);
  return sizes;
}

// The chunks start at the request, follow each other without gaps on the
// tile and on the host, stay inside one host page each and add up to `bytes`.
void expect_covers_range(const std::vector<HostTransferChunk>& chunks, std::uint32_t tile_address,
                         std::uint32_t host_offset, std::uint32_t bytes) {
  ASSERT_FALSE(chunks.empty());
  std::uint64_t next_tile = tile_address;
  std::uint64_t next_host = host_offset;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "chunk " << i);
    const auto& chunk = chunks[i];
    EXPECT_EQ(chunk.tile_address, next_tile);
    EXPECT_EQ(chunk.host_offset, next_host);
    EXPECT_EQ(chunk.host_offset / HOST_PAGE_BYTES, (chunk.host_offset + chunk.bytes - 1) / HOST_PAGE_BYTES);
    next_tile += chunk.bytes;
    next_host += chunk.bytes;
  }
  EXPECT_EQ(next_host - host_offset, bytes);
}

TEST(lib, host_packets_match_recovered_sdk_vectors) {
  const struct {
    const char* what;
    Result<HostPacketHeader> got;
    HostPacketHeader want;
  } cases[] = {
      {"tile to host, tile 0, Long 64 at 64", tile_to_host_packet(0, 64, 64), {0xa0000000, 0x00000011}},
      {"host to tile, tile 0, slot 9", host_to_tile_packet(0, 0x50120, 64, 64), {0xec000209, 0x00000011}},
      {"zero-byte read, tile 2, slot 12", zero_byte_read_packet(2, 0x50180), {0xcc01020c, 0x00000000}},
      {"tile to host, odd tile 1409", tile_to_host_packet(1409, 64, 64), {0xa2c08000, 0x80000011}},
      {"tile to host, smallest Short", tile_to_host_packet(0, 4, 4), {0x80000000, 0x00000011}},
      {"tile to host, 16 Long units as 0", tile_to_host_packet(0, 0x400, 1024), {0xa0000000, 0x00000100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(lib, host_packets_validate_both_size_classes) {
  const struct {
    const char* what;
    Result<HostPacketHeader> got;
    bool accepted;
  } cases[] = {
      {"smallest Short", tile_to_host_packet(0, 4, 4), true},
      {"largest Long", tile_to_host_packet(0, 0x400, 1024), true},
      {"offset not a multiple of 4", tile_to_host_packet(0, 2, 4), false},
      {"zero bytes", tile_to_host_packet(0, 0, 0), false},
      {"over 1024 bytes", tile_to_host_packet(0, 0, 1028), false},
      {"tile address not a multiple of 32", host_to_tile_packet(0, 0x50124, 0x40, 64), false},
      {"first address past the window", host_to_tile_packet(0, 0x54000, 0x40, 64), false},
      {"physical tile 4096", tile_to_host_packet(0x1000, 0, 4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.accepted) {
      EXPECT_TRUE(c.got.has_value()) << c.got.error();
    } else {
      EXPECT_EQ(c.got, std::unexpected(ExchangeError::host_packet()));
    }
  }
}

TEST(lib, host_mux_uses_the_physical_tile_row_endpoint) {
  const struct {
    std::uint16_t tile;
    std::uint32_t want;
  } cases[] = {{116, 1588}, {582, 1540}, {1173, 1557}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << c.tile);
    EXPECT_EQ(host_mux_for_tile(c.tile), Result<std::uint32_t>{c.want});
  }
}

TEST(lib, host_transfer_planner_covers_unaligned_and_large_ranges) {
  {
    SCOPED_TRACE("tile to host from an unaligned host offset");
    const auto chunks = plan_tile_to_host(2, 0x60004, 4, 2200);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    EXPECT_EQ(chunks->front().host_offset, 4u);
    expect_covers_range(*chunks, 0x60004, 4, 2200);
    std::vector<std::uint32_t> want(67, 32);
    want.push_back(56);
    EXPECT_EQ(chunk_sizes(*chunks), want);
    for (const auto& chunk : *chunks) EXPECT_LE(chunk.bytes, 1024u);
  }
  {
    SCOPED_TRACE("tile to host over a page boundary");
    const auto chunks = plan_tile_to_host(0, 0x60000, 64, 4096);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    expect_covers_range(*chunks, 0x60000, 64, 4096);
    std::vector<std::uint32_t> want(15, 256);
    want.push_back(192);
    want.push_back(64);
    EXPECT_EQ(chunk_sizes(*chunks), want);
    EXPECT_EQ(chunks->back().host_offset, 4096u);
  }
  {
    SCOPED_TRACE("host to tile from an unaligned host offset");
    const auto chunks = plan_host_to_tile(1409, 0x50000, 4, 100);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    expect_covers_range(*chunks, 0x50000, 4, 100);
    EXPECT_EQ(chunk_sizes(*chunks), (std::vector<std::uint32_t>{32, 32, 36}));
    EXPECT_EQ(chunks->back().tile_address, 0x50040u);
    EXPECT_EQ(chunks->back().tile_address + chunks->back().bytes, 0x50064u);
    EXPECT_EQ(chunks->back().header, host_to_tile_packet(1409, 0x50040, 68, 36));
  }
  EXPECT_EQ(plan_host_to_tile(0, 0x50004, 0, 4), std::unexpected(ExchangeError::host_packet()));
}

}  // namespace
}  // namespace vexil_exchange
