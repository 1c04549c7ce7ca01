// Host packets and host programs over random tiles, addresses, offsets and
// sizes: each operation accepts exactly the requests its fields can carry
// and refuses the rest with its own error; packet headers read back their
// tile, window slot, offset and length; planned chunks cover the transfer in
// order on both sides; assembled programs decode and end with a return.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/host/host.hpp"
#include "vexil_exchange/words/words.hpp"

namespace {

using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;
namespace vx = vexil_exchange;

// The window is half-open: 0x50000 is its first address and 0x54000 the first one past it. Split
// into 32-byte slots it holds 512 of them, numbered 0 to 511, which is what a nine-bit slot field
// can name.
constexpr std::uint32_t kWindowStart = 0x50000;
constexpr std::uint32_t kWindowEnd = 0x54000;
constexpr std::uint16_t kLargestHostTile = 4095;

bool is_host_error(const vx::ExchangeError& error) { return error == vx::ExchangeError::host_packet(); }

// Consumes three bytes. Only when the third is 0xFF does the raw 16-bit value survive, which may
// lie above kLargestHostTile; otherwise it is folded to 0 through 1471, so 5000 becomes 584. Dry
// input gives tile 0.
std::uint16_t draw_tile(FuzzInput& in) {
  const std::uint16_t raw = in.u16();
  return in.u8() == 0xFF ? raw : static_cast<std::uint16_t>(raw % 1472);
}

// Byte counts and offsets near the size classes' rules; whole transfers stay
// below 1 MiB so that their plans stay short.
std::uint32_t draw_bytes(FuzzInput& in, bool whole_transfer = false) {
  // The first three cases straddle the limits in size_shift. Case 0 gives 0 to 64 in steps of 4,
  // touching both ends of the short class; case 1 gives 0 to 1088 in steps of 64, one step past
  // the long class; case 2 reaches 4800, enough for several chunks. The default is mostly
  // unaligned.
  switch (in.u8() % 4) {
    case 0:
      return 4 * static_cast<std::uint32_t>(in.between(0, 16));
    case 1:
      return 64 * static_cast<std::uint32_t>(in.between(0, 17));
    case 2:
      return 4 * static_cast<std::uint32_t>(in.between(0, 1200));
    default:
      return whole_transfer ? in.u32() % 0x100000 : in.u32();
  }
}

std::uint32_t draw_offset(FuzzInput& in) {
  switch (in.u8() % 4) {
    case 0:
      return 64 * static_cast<std::uint32_t>(in.u16());
    case 1:
      return 4 * static_cast<std::uint32_t>(in.u16());
    case 2:
      // Yields 0x1FFFFFC0 and up in steps of 4. With 15 the offset is 0x1FFFFFFC, whose word1
      // field is 0x7FFFFFF0 and fits; with 16 it is 0x20000000, whose field would be 0x80000000
      // and reaches bit 31.
      return 0x20000000U - 64 + 4 * static_cast<std::uint32_t>(in.u8());  // where short offsets stop fitting
    default:
      return in.u32();
  }
}

std::uint32_t draw_tile_address(FuzzInput& in) {
  switch (in.u8() % 3) {
    case 0:
      // Slots 0 to 511 lie in the window; 512 to 520 are aligned but start at or past kWindowEnd,
      // so they must be refused.
      return kWindowStart + 32 * static_cast<std::uint32_t>(in.between(0, 520));
    case 1:
      return kWindowStart + 4 * static_cast<std::uint32_t>(in.u16());
    default:
      return in.u32();
  }
}

std::uint32_t draw_packet_address(FuzzInput& in) {
  // The first form is 8-byte aligned and at most 0x5FFF8, which suits the assemblers' packet
  // addresses; the second may be misaligned or too large for a send's address field.
  return in.flag() ? kWindowStart + 8 * static_cast<std::uint32_t>(in.u16() % 0x2000) : in.u32();
}

// The size class the rules give, if any: 2 for Short units of 4 bytes, 6 for
// Long units of 64 bytes.
std::optional<unsigned> size_shift(std::uint32_t host_offset, std::uint32_t bytes) {
  // The classes never overlap, and the host offset must be aligned to the unit of the class. 64
  // bytes at host offset 4 therefore has no class: it is too long for the short one and misaligned
  // for the long one.
  if (bytes >= 4 && bytes <= 60 && bytes % 4 == 0 && host_offset % 4 == 0) return 2;
  if (bytes >= 64 && bytes <= 1024 && bytes % 64 == 0 && host_offset % 64 == 0) return 6;
  return std::nullopt;
}

bool fits_word1(std::uint32_t host_offset, unsigned shift) {
  // The offset in units sits above the four length bits and must stay clear of bit 31, which holds
  // the tile's low bit. The shift is done in 64 bits because offset 0x40000000 with shift 2 gives
  // 0x100000000, which would wrap to 0 in 32 bits and seem to fit.
  return ((std::uint64_t{host_offset} >> shift) << 4) <= 0x7FFFFFFFU;
}

void require_route(const vx::HostPacketHeader& header, std::uint16_t tile) {
  // The tile number is split: its low bit goes to bit 15 of word0 and bit 31 of word1, and the ten
  // bits above it to bits 16 to 25 of word0. Tile 1471 gives a low bit of 1 and a route field of
  // 735.
  require(((header.word0 >> 15) & 1) == (tile & 1U) && (header.word1 >> 31) == (tile & 1U),
          "a header carries the tile's low bit in both words");
  require(((header.word0 >> 16) & 0x3FF) == ((tile >> 1) & 0x3FF), "a header routes to the tile's row and column");
}

void require_length(const vx::HostPacketHeader& header, std::uint32_t host_offset, std::uint32_t bytes,
                    unsigned shift) {
  // Only four bits hold the unit count, so a full 1024-byte packet, 16 units of 64, is carried as
  // 0. The comparison masks both sides for that reason. A short packet has at most 15 units and
  // never wraps.
  const std::uint32_t units = bytes >> shift;
  require((header.word1 & 0xF) == (units & 0xF) && ((header.word1 & 0x7FFFFFFF) >> 4) == (host_offset >> shift),
          "a header carries its host offset and length");
  require(((header.word0 >> 29) & 1) == (shift == 6 ? 1U : 0U), "bit 29 flags a long packet");
}

void packets(FuzzInput& in) {
  const std::uint16_t tile = draw_tile(in);
  const std::uint32_t tile_address = draw_tile_address(in);
  const std::uint32_t host_offset = draw_offset(in);
  const std::uint32_t bytes = draw_bytes(in);
  const bool tile_ok = tile <= kLargestHostTile;
  // Only the start address decides whether the slot is valid; the packet's length plays no part in
  // this test.
  const bool slot_ok = tile_address >= kWindowStart && tile_address < kWindowEnd && tile_address % 32 == 0;
  const auto shift = size_shift(host_offset, bytes);
  // The empty check must come first, since a request without a size class has no shift to
  // dereference.
  const bool size_ok = shift && fits_word1(host_offset, *shift);

  const auto to_host = vx::tile_to_host_packet(tile, host_offset, bytes);
  require(to_host.has_value() == (tile_ok && size_ok), "tile_to_host_packet accepts exactly the valid requests");
  if (!to_host) require(is_host_error(to_host.error()), "a packet fails with HostPacket");
  if (to_host) {
    require_route(*to_host, tile);
    require_length(*to_host, host_offset, bytes, *shift);
    require((to_host->word0 & 0x7FFF) == 0, "a tile-to-host header has no window slot");
  }

  const auto to_tile = vx::host_to_tile_packet(tile, tile_address, host_offset, bytes);
  require(to_tile.has_value() == (tile_ok && slot_ok && size_ok), "host_to_tile_packet accepts exactly the valid requests");
  if (!to_tile) require(is_host_error(to_tile.error()), "a packet fails with HostPacket");
  if (to_tile) {
    require_route(*to_tile, tile);
    require_length(*to_tile, host_offset, bytes, *shift);
    // The slot is the distance from the window start in 32-byte steps, so 0x50040 is slot 2. The
    // largest accepted address gives 511, which fills the nine bits.
    require((to_tile->word0 & 0x1FF) == (tile_address - kWindowStart) / 32, "a header names its window slot");
    // Bits 26 and 27 are both set on a packet built alone. Programs with several headers clear
    // them on all but the last, as the host-to-tile case of programs() checks.
    require((to_tile->word0 & 0x0C000000) == 0x0C000000, "a single header ends its stream");
  }

  // No host offset or size is passed, so acceptance rests on tile and slot alone. Bit 31 of word1
  // is left out of the zero test because it still carries the tile's low bit.
  const auto zero = vx::zero_byte_read_packet(tile, tile_address);
  require(zero.has_value() == (tile_ok && slot_ok), "zero_byte_read_packet accepts exactly the valid requests");
  if (zero) {
    require_route(*zero, tile);
    require((zero->word1 & 0x7FFFFFFF) == 0, "a zero-byte read moves nothing");
  }

  const auto mux = vx::host_mux_for_tile(tile);
  require(mux.has_value() == tile_ok, "host_mux_for_tile accepts the host tiles");
  const auto hierarchy = vx::host_hierarchy(tile);
  require(hierarchy.has_value() == tile_ok, "host_hierarchy accepts the host tiles");
  if (mux && hierarchy) {
    // The two lookups are derived separately and must agree. The upper bound 0x63D also limits the
    // xreq tile number to 61.
    require(*mux == 0x600U + hierarchy->xreq_physical_tile && *mux <= 0x63D, "the mux selects the xreq tile's endpoint");
  }
}

void plans(FuzzInput& in) {
  const std::uint16_t tile = draw_tile(in);
  const std::uint32_t tile_address = draw_tile_address(in);
  const std::uint32_t host_offset = draw_offset(in);
  const std::uint32_t bytes = draw_bytes(in, true);
  const bool to_tile = in.flag();
  const auto chunks = to_tile ? vx::plan_host_to_tile(tile, tile_address, host_offset, bytes)
                              : vx::plan_tile_to_host(tile, tile_address, host_offset, bytes);
  // Refusals are checked for their error only, not for whether the request deserved one; the
  // stricter checks below apply to plans that were made.
  if (!chunks) {
    require(is_host_error(chunks.error()), "a plan fails with HostPacket");
    return;
  }
  require(tile <= kLargestHostTile && bytes > 0 && !chunks->empty(), "a plan covers a non-empty transfer");
  // The cursors are 64 bits wide so that they keep growing past the 32-bit limit. Each chunk must
  // start exactly where the previous one ended, which rules out gaps, overlaps and reordering.
  std::uint64_t tile_at = tile_address, host_at = host_offset;
  for (const auto& chunk : *chunks) {
    require(chunk.tile_address == tile_at && chunk.host_offset == host_at && chunk.bytes > 0,
            "chunks follow each other on both sides");
    // Building the same packet alone must give the planned header, so every chunk also has to
    // satisfy the size, alignment and slot rules that packets() tests.
    const auto header = to_tile ? vx::host_to_tile_packet(tile, chunk.tile_address, chunk.host_offset, chunk.bytes)
                                : vx::tile_to_host_packet(tile, chunk.host_offset, chunk.bytes);
    require(header.has_value() && *header == chunk.header, "a chunk's header is its packet's");
    tile_at += chunk.bytes;
    host_at += chunk.bytes;
  }
  // Both cursors advance by the same amounts, so checking the tile side settles the host side too.
  require(tile_at - tile_address == bytes, "the chunks cover the transfer");
}

// An assembled program decodes, ends with its one return, and every send in
// it names a word address (18 bits).
void require_program(const std::vector<std::uint32_t>& instructions) {
  // The empty test guards back(). Together with the count below, this means the return word occurs
  // only at the end.
  require(!instructions.empty() && instructions.back() == vx::kReturnWord, "a program ends with return");
  require(std::ranges::count(instructions, vx::kReturnWord) == 1, "a program returns once");
  const auto listing = vx::diagnose_plan_program(instructions, std::nullopt);
  require(listing.has_value(), "a program decodes");
}

// The assemblers put addresses into send instructions, so besides the host packet error they may
// pass on the one encode_send gives for an operand its fields cannot hold.
bool is_program_error(const vx::ExchangeError& error) {
  return is_host_error(error) || error == vx::ExchangeError::schedule("send instruction operand");
}

void programs(FuzzInput& in) {
  const std::uint16_t tile = draw_tile(in);
  const std::uint32_t tile_address = draw_tile_address(in);
  const std::uint32_t host_offset = draw_offset(in);
  const std::uint32_t bytes = draw_bytes(in, true);
  const std::uint32_t packet = draw_packet_address(in);
  const std::uint32_t command = draw_tile_address(in);
  switch (in.u8() % 5) {
    case 0: {
      std::vector<std::uint16_t> targets(in.u8() % 6);
      for (auto& t : targets) t = draw_tile(in);
      const auto xreq = vx::assemble_host_xreq_program_for_targets(targets, packet);
      if (!xreq) {
        require(is_program_error(xreq.error()), "an xreq fails with its errors");
        return;
      }
      require(!targets.empty() && packet % 8 == 0 && xreq->packet_words.size() == 2, "an xreq bitmap is two words");
      require_program(xreq->instructions);
      std::uint64_t bitmap = 0;
      // The bit index is twice the tile's group of 64, plus bit 1 of the tile. Tile 1471 is in
      // group 22 and has that bit set, giving bit 45. Repeated targets, and tiles such as 0 and 4,
      // share a bit.
      for (const auto t : targets) bitmap |= std::uint64_t{1} << ((t / 64) * 2 + ((t / 2) & 1));
      // The bitmap is cut at bit 24, so bit 45 of the example lands in bit 21 of the second word.
      require(xreq->packet_words[0] == (bitmap & 0xFFFFFF) && xreq->packet_words[1] == (bitmap >> 24),
              "an xreq bitmap holds one bit per target");
      return;
    }
    case 1: {
      const auto read = vx::assemble_host_command_read_program(packet, tile_address, host_offset);
      if (!read) {
        require(is_program_error(read.error()), "a command read fails with its errors");
        return;
      }
      require_program(read->instructions);
      // The embedded request is always for tile 0 and four bytes, whatever tile was drawn, so
      // success implies a valid window slot and a host offset that is a multiple of 4.
      const auto request = vx::host_to_tile_packet(0, tile_address, host_offset, 4);
      require(request.has_value() && read->packet_words == std::vector<std::uint32_t>{1, 0, request->word0,
                                                                                      request->word1},
              "a command read carries its request");
      return;
    }
    case 2: {
      const auto program = vx::assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet);
      if (!program) {
        require(is_program_error(program.error()), "a host-to-tile target fails with its errors");
        return;
      }
      require_program(program->instructions);
      const auto chunks = vx::plan_host_to_tile(tile, tile_address, host_offset, bytes);
      require(chunks.has_value() && program->packet_words.size() == 2 * chunks->size(), "one header per chunk");
      for (std::size_t i = 0; i < chunks->size(); ++i) {
        const bool last = i + 1 == chunks->size();
        // Planned headers each end the stream because they were built alone. In a chain only the
        // last may do so: with two chunks, packet word 0 has bits 26 and 27 cleared and word 2
        // keeps them.
        const std::uint32_t word0 = (*chunks)[i].header.word0 & (last ? ~0U : ~0x0C000000U);
        require(program->packet_words[2 * i] == word0 && program->packet_words[2 * i + 1] == (*chunks)[i].header.word1,
                "only the last header ends the stream");
      }
      return;
    }
    case 3: {
      const auto program =
          vx::assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes, packet, command);
      if (!program) {
        require(is_program_error(program.error()), "a tile-to-host target fails with its errors");
        return;
      }
      require_program(program->instructions);
      const auto chunks = vx::plan_tile_to_host(tile, tile_address, host_offset, bytes);
      // Each chunk takes two words and the closing read two more, so three chunks give eight
      // packet words.
      require(chunks.has_value() && program->packet_words.size() == 2 * chunks->size() + 2,
              "one header per chunk and the closing read");
      return;
    }
    default: {
      std::vector<std::uint32_t> operation(in.u8() % 6);
      // Return words are mixed in at every position, so operations that end with return are
      // common, and so are ones that also hold a return in the middle.
      for (auto& w : operation) w = in.flag() ? vx::kReturnWord : in.u32();
      const auto wrapped = vx::wrap_host_target_operation(tile, operation);
      const bool ok = !operation.empty() && operation.back() == vx::kReturnWord && tile <= kLargestHostTile;
      require(wrapped.has_value() == ok, "a wrap takes an operation ending with return on a host tile");
      if (wrapped) {
        // The operation's own return is dropped and the new last word returns instead. A
        // three-word operation becomes nine: three entry words, its two body words, and four
        // closing words including the return.
        require(wrapped->size() == operation.size() + 6 && wrapped->back() == vx::kReturnWord &&
                    std::equal(operation.begin(), operation.end() - 1, wrapped->begin() + 3),
                "a wrap keeps the operation's body between entry and completion");
      }
      const std::uint32_t xreq_packet = draw_packet_address(in);
      const auto combined = vx::wrap_combined_host_operation(tile, operation, xreq_packet);
      // Three words means a body of two plus the return. The packet's word address must fit 18
      // bits: 0xFFFF8 passes, while 0x100000 divided by 4 is 0x40000 and is refused.
      const bool combined_ok = ok && operation.size() >= 3 && xreq_packet % 8 == 0 && xreq_packet / 4 <= 0x3FFFF;
      require(combined.has_value() == combined_ok, "a combined wrap takes a body of two words or more");
      if (!combined) require(is_program_error(combined.error()) || combined.error().kind() ==
                                                                        vx::ExchangeErrorKind::Schedule,
                             "a combined wrap fails with its errors");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // The selector takes at least one byte on each pass, so the loop ends. An operation that runs
  // dry midway finishes on zeros.
  while (!in.empty()) {
    switch (in.u8() % 3) {
      case 0:
        packets(in);
        break;
      case 1:
        plans(in);
        break;
      default:
        programs(in);
        break;
    }
  }
  return 0;
}
