// Host transfers: packet headers, transfer planning and the tile-side programs that move host data (byte addresses).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Host packets. Every function takes physical tile numbers and fails with
// ExchangeError::HostPacket alone.

// The two header words of a host packet.
//   word0: opcode and route to the tile; host-to-tile packets add the slot of
//          the tile's exchange window in bits 0-8.
//   word1: bit 31 the low bit of the tile, bits 4-30 the host offset in units
//          of the size class, bits 0-3 the length in units (0 = 16 units).
struct HostPacketHeader {
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;

  friend constexpr bool operator==(const HostPacketHeader&, const HostPacketHeader&) = default;
};

// Size classes: Short carries 4 to 60 bytes in 4-byte units at a 4-byte host
// offset, Long 64 to 1024 bytes in 64-byte units at a 64-byte host offset.
enum class HostPacketSize : std::uint8_t {
  Short = 0,
  Long = 1,
};

// Bits 26 and 27 of a host-to-tile word0: set in the last header of a stream.
inline constexpr std::uint32_t HOST_TO_TILE_STREAM_END_BITS = 0x0c000000;
// Host memory is split in pages of this many bytes; no packet crosses one.
inline constexpr std::uint32_t HOST_PAGE_BYTES = 4096;
// The largest packet a tile sends to the host.
inline constexpr std::uint32_t TILE_TO_HOST_MAX_BYTES = 256;
// The all-tiles sync (sync 7) and the host sync (sync 15) of host programs.
inline constexpr std::uint32_t SYNC_ALL_INSTRUCTION = 0x41800007;
inline constexpr std::uint32_t SYNC_HOST_INSTRUCTION = 0x4180000f;

// Accepts physical tiles 0 to 4095.
[[nodiscard]] Result<void> validate_host_tile(std::uint16_t physical_tile);

// The incoming-multiplexer value that selects the host endpoint of the tile's
// row: 0x600 plus bits 0 and 2-5 of the tile (0x600 to 0x63d).
[[nodiscard]] Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile);

// The size class whose length and alignment rules the range meets.
[[nodiscard]] Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes);

// The low 31 bits of word1: host offset and length in units of `size`. Fails
// when the range does not meet the rules of `size` or the offset does not fit
// the 27-bit field (only Short offsets of 0x20000000 and more).
[[nodiscard]] Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                                        HostPacketSize size);

// Route bits of word0 (tile >> 1 in bits 16 and up, tile bit 0 in bit 15) and
// of word1 (tile bit 0 in bit 31). Never fail; callers validate the tile.
[[nodiscard]] std::uint32_t host_route_word0(std::uint16_t physical_tile) noexcept;
[[nodiscard]] std::uint32_t host_route_word1(std::uint16_t physical_tile) noexcept;

// A packet bringing `bytes` from `host_offset` to `tile_address`, which lies
// in the exchange window 0x50000 to 0x53fff on a 32-byte boundary.
[[nodiscard]] Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                           std::uint32_t host_offset, std::uint32_t bytes);

// A packet carrying `bytes` from the tile to `host_offset`.
[[nodiscard]] Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                                           std::uint32_t bytes);

// A host-to-tile request that moves no data; it names a window slot only.
[[nodiscard]] Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                                             std::uint32_t dummy_tile_address);

// ---------------------------------------------------------------------------
// Host transfer planning: one transfer split into packets that never cross a
// host page and cover the range in order on both sides.

// One packet of a planned transfer, with its header.
struct HostTransferChunk {
  std::uint32_t tile_address = 0;  // tile-side byte address of the first byte
  std::uint32_t host_offset = 0;   // host-side byte offset of the first byte
  std::uint32_t bytes = 0;
  HostPacketHeader header;

  friend constexpr bool operator==(const HostTransferChunk&, const HostTransferChunk&) = default;
};

// Host to tile, in packets of up to 1024 bytes. `bytes` is a non-zero multiple
// of 4, `tile_address` a multiple of 32, `host_offset` a multiple of 4.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

// Tile to host, in packets of up to TILE_TO_HOST_MAX_BYTES. `bytes` is a
// non-zero multiple of 4, `tile_address` and `host_offset` multiples of 4.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

// ---------------------------------------------------------------------------
// Host-side exchange programs. Tiles are physical; addresses and counts are
// byte values. Every send here goes both ways (direction 3) from a word
// address, so addresses from 0x100000 on fail with the Schedule error "send
// instruction operand".

// The tile that issues the exchange request for a target, and the target.
struct HostHierarchy {
  std::uint16_t xreq_physical_tile = 0;
  std::uint16_t target_physical_tile = 0;

  friend constexpr bool operator==(const HostHierarchy&, const HostHierarchy&) = default;
};

// A tile program (ending with return) and the words the caller stores at the
// program's packet address, in order.
struct TileToHostProgram {
  std::vector<std::uint32_t> instructions;
  std::vector<std::uint32_t> packet_words;

  friend bool operator==(const TileToHostProgram&, const TileToHostProgram&) = default;
};

// The xreq tile of a target is its row endpoint: bits 0 and 2-5 of the target.
[[nodiscard]] Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile);

// An exchange request naming the target tiles in a two-word bitmap: a target
// owns bit (tile / 64) * 2 + ((tile / 2) & 1), bits 0-23 of the first word and
// 0-31 of the second. Targets from physical tile 1792 on have no bit and are
// refused. `packet_address` is a multiple of 8.
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program_for_targets(
    std::span<const std::uint16_t> target_physical_tiles, std::uint32_t packet_address);
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                                   std::uint32_t packet_address);

// Physical tile 0 fetches the 4-byte command word at `host_offset` into
// `destination_address` (a slot of its exchange window).
[[nodiscard]] Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                                           std::uint32_t destination_address,
                                                                           std::uint32_t host_offset);

// The target's side of a host-to-tile transfer: one stream of packet headers
// in which only the last header carries the stream-end bits.
[[nodiscard]] Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                                             std::uint32_t tile_address,
                                                                             std::uint32_t host_offset,
                                                                             std::uint32_t bytes,
                                                                             std::uint32_t packet_address);

// The target's side of a tile-to-host transfer: each packet header followed by
// its payload, then a zero-byte read of `command_address` that closes it.
[[nodiscard]] Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
    std::uint32_t packet_address, std::uint32_t command_address);

// The instructions of a tile-to-host target: chunk i's header is sent from
// packet_address + 8 * i, its payload from its tile address, padded to at
// least 18 cycles; the closing header is sent from `close_address`.
[[nodiscard]] Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address, std::uint32_t close_address);

// Appends the all-tiles sync and the neutral value on the incoming multiplexer.
void append_local_host_completion(std::vector<std::uint32_t>& instructions);

// Surrounds an operation (ending with return) with the selection of the
// tile's host endpoint on the incoming multiplexer, `entry_sync`, and the
// closing completion.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                                     std::span<const std::uint32_t> operation,
                                                                     std::uint32_t entry_sync);
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                                          std::span<const std::uint32_t> operation);
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_target_operation(
    std::uint16_t physical_tile, std::span<const std::uint32_t> operation);

// A target operation that issues its own exchange request: the request's send
// from `xreq_packet_address` follows the first two words of the operation.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_combined_host_operation(
    std::uint16_t physical_tile, std::span<const std::uint32_t> operation, std::uint32_t xreq_packet_address);

}  // namespace vexil_exchange
