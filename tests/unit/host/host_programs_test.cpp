/*
 * Checks the instruction sequences and packet words that drive host transfers, from single
 * requests to whole wrapped operations. Expected programs are put together from the same word
 * encoders, with send_from supplying the send instructions, and are compared word for word.
 * Failures come in two kinds that the tables keep apart: a request that breaks a packet rule gives
 * the host packet error, while one whose address or length does not fit an instruction gives a
 * schedule error naming the operand. Tables of ready results are filled before their loop compares
 * them.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_printers.hpp"
#include "vexil_exchange/host/host.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Words = std::vector<std::uint32_t>;

const auto kHostPacketError = std::unexpected(ExchangeError::host_packet());
// Signals that a value did not fit the send instruction, as opposed to a request that breaks a
// packet rule.
const auto kSendOperandError = schedule_error("send instruction operand");

// The instruction takes the word count less one and a word address, so two words at 0x50160 encode
// as count 1 and address 0x14058. The result is unwrapped without a check, so pass at least one
// word and an address that can be encoded.
std::uint32_t send_from(std::uint32_t byte_address, std::uint32_t words) {
  return encode_send(words - 1, 3, byte_address / 4).value();
}

// The endpoint is the target with bit 1 and the bits above the low six cleared: 260 is 0x104 and
// gives 4, 31 gives 29. It has to agree with the multiplexer value, which the loop checks for
// tiles that are all in range, since it dereferences the result directly.
TEST(HostHierarchy, NamesTheRowEndpointOfTheTarget) {
  EXPECT_EQ(host_hierarchy(260), (Result<HostHierarchy>{HostHierarchy{4, 260}}));
  EXPECT_EQ(host_hierarchy(31), (Result<HostHierarchy>{HostHierarchy{29, 31}}));
  EXPECT_EQ(host_hierarchy(4095), (Result<HostHierarchy>{HostHierarchy{0x3d, 4095}}));
  EXPECT_EQ(host_hierarchy(4096), kHostPacketError);
  // The host multiplexer value of a target is 0x600 plus its xreq tile.
  for (const std::uint16_t tile : {0, 31, 260, 1471, 4095}) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << tile);
    EXPECT_EQ(host_mux_for_tile(tile), Result<std::uint32_t>{0x600u + host_hierarchy(tile)->xreq_physical_tile});
  }
}

// A target's position is twice its number divided by 64, plus its bit 1. The first word holds
// positions 0 to 23 and the second 24 to 55. Tile 1471 has 22 * 2 + 1 = 45, which is bit 21 of the
// second word, or 0x00200000; tile 1792 would land on 56.
TEST(HostXreq, PlacesEachTargetInTheTwoWordBitmap) {
  const struct {
    std::uint16_t tile;
    Result<Words> want;
  } cases[] = {
      {0, Words{0x00000001, 0}},     {2, Words{0x00000002, 0}},    {31, Words{0x00000002, 0}},
      {64, Words{0x00000004, 0}},    {767, Words{0x00800000, 0}},  {768, Words{0, 0x00000001}},
      {1471, Words{0, 0x00200000}},  {1791, Words{0, 0x80000000}},
      // Positions past 55 have no bit: refused, never shifted out of the second word.
      {1792, kHostPacketError},      {1794, kHostPacketError},     {4095, kHostPacketError},
      {4096, kHostPacketError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "physical tile " << c.tile);
    const auto program = assemble_host_xreq_program(c.tile, 0x50120);
    if (!c.want) {
      EXPECT_EQ(program, std::unexpected(c.want.error()));
      continue;
    }
    ASSERT_TRUE(program.has_value()) << program.error();
    EXPECT_EQ(program->packet_words, *c.want);
    // The program sends the two bitmap words from the packet address and returns, whichever target
    // is set.
    EXPECT_EQ(program->instructions, (Words{send_from(0x50120, 2), kReturnWord}));
  }
}

TEST(HostXreq, RejectsBadRequestsWhole) {
  // The first two targets are valid alone; the third must fail the whole request, not be dropped
  // from the bitmap.
  const std::uint16_t with_unplaceable[] = {31, 768, 1792};
  // Tiles 30 and 31 share position 1, so three entries set a single bit and the word stays
  // 0x00000002. Bits have to be combined with OR, because adding them would carry into a
  // neighbour's position.
  const std::uint16_t duplicates[] = {31, 31, 30};
  const struct {
    const char* what;
    Result<TileToHostProgram> got, want;
  } cases[] = {
      {"no targets", assemble_host_xreq_program_for_targets({}, 0x50120), kHostPacketError},
      {"a target past the bitmap after valid ones",
       assemble_host_xreq_program_for_targets(with_unplaceable, 0x50120), kHostPacketError},
      {"packet address not a multiple of 8", assemble_host_xreq_program(31, 0x50124), kHostPacketError},
      {"packet address past the send operand", assemble_host_xreq_program(31, 0x100000), kSendOperandError},
      {"duplicates are harmless", assemble_host_xreq_program_for_targets(duplicates, 0xffff8),
       TileToHostProgram{{send_from(0xffff8, 2), kReturnWord}, {0x00000002, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The program sends from the packet address and again from 8 bytes further on, so both addresses
// must fit. At 0xffff8 the first still does, but the second is 0x100000 and is refused. At
// 0xfffffff8 the second would wrap to 0 in 32 bits, and that must not turn into an accepted
// address.
TEST(HostCommandRead, RejectsBadAddressesAndOffsets) {
  const ExchangeError send_operand = ExchangeError::schedule("send instruction operand");
  const struct {
    const char* what;
    std::uint32_t packet_address, destination_address, host_offset;
    ExchangeError want;
  } cases[] = {
      {"packet address not a multiple of 8", 0x50164, 0x50180, 0, ExchangeError::host_packet()},
      {"destination off a window slot", 0x50160, 0x50184, 0, ExchangeError::host_packet()},
      {"destination below the window", 0x50160, 0x4ffe0, 0, ExchangeError::host_packet()},
      {"destination past the window", 0x50160, 0x54000, 0, ExchangeError::host_packet()},
      {"host offset not a multiple of 4", 0x50160, 0x50180, 2, ExchangeError::host_packet()},
      {"host offset past the Short field", 0x50160, 0x50180, 0x20000000, ExchangeError::host_packet()},
      {"packet address at the top of the address space", 0xfffffff8, 0x50180, 0, send_operand},
      {"packet address past the send operand", 0x100000, 0x50180, 0, send_operand},
      {"request header past the send operand", 0xffff8, 0x50180, 0, send_operand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assemble_host_command_read_program(c.packet_address, c.destination_address, c.host_offset),
              std::unexpected(c.want));
  }
}

// Tile, size and slot are checked by the packet rules, and so is the 8-byte alignment of the
// packet address. The address 0x100000 meets that alignment and fails just because the send
// instruction cannot hold it.
TEST(HostToTileTarget, RejectsBadRequestsWhole) {
  const struct {
    const char* what;
    Result<TileToHostProgram> got, want;
  } cases[] = {
      {"tile 4096", assemble_host_to_tile_target_program(4096, 0x50000, 0, 64, 0x50160), kHostPacketError},
      {"zero bytes", assemble_host_to_tile_target_program(0, 0x50000, 0, 0, 0x50160), kHostPacketError},
      {"tile address off a slot", assemble_host_to_tile_target_program(0, 0x50010, 0, 64, 0x50160),
       kHostPacketError},
      {"tile address past the window", assemble_host_to_tile_target_program(0, 0x54000, 0, 64, 0x50160),
       kHostPacketError},
      {"packet address not a multiple of 8", assemble_host_to_tile_target_program(0, 0x50000, 0, 64, 0x50164),
       kHostPacketError},
      {"packet address past the send operand", assemble_host_to_tile_target_program(0, 0x50000, 0, 64, 0x100000),
       kSendOperandError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The close header follows the chunk headers in memory. One 64-byte chunk at packet address
// 0xfffffff8 uses the last 8 bytes, so the close header would start at 2^32 and the request is
// refused as a bad packet. In the last case, 512 bytes from 0xfff00 split into two chunks of 256:
// the first can be sent, but the second starts at 0x100000.
TEST(TileToHostTarget, RejectsBadRequestsWhole) {
  const struct {
    const char* what;
    Result<TileToHostProgram> got, want;
  } cases[] = {
      {"tile 4096", assemble_tile_to_host_target_program(4096, 0x50000, 0, 64, 0x50160, 0x50180), kHostPacketError},
      {"bytes not a multiple of 4", assemble_tile_to_host_target_program(0, 0x50000, 0, 6, 0x50160, 0x50180),
       kHostPacketError},
      {"packet address not a multiple of 8",
       assemble_tile_to_host_target_program(0, 0x50000, 0, 64, 0x50164, 0x50180), kHostPacketError},
      {"close header past the address space",
       assemble_tile_to_host_target_program(0, 0x50000, 0, 64, 0xfffffff8, 0x50180), kHostPacketError},
      {"command address off a window slot",
       assemble_tile_to_host_target_program(0, 0x50000, 0, 64, 0x50160, 0x50184), kHostPacketError},
      {"payload past the send operand", assemble_tile_to_host_target_program(0, 0x100000, 0, 64, 0x50160, 0x50180),
       kSendOperandError},
      {"payload ending past the send operand",
       assemble_tile_to_host_target_program(0, 0xfff00, 0, 512, 0x50160, 0x50180), kSendOperandError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// Leaves the host offset and header at zero, because the expected instructions below follow from
// the tile address and byte count alone.
HostTransferChunk chunk(std::uint32_t tile_address, std::uint32_t bytes) {
  return HostTransferChunk{tile_address, 0, bytes, HostPacketHeader{}};
}

// The payload words, the delay operand and one more add up to 18. One word gets delay(16), 16
// words get delay(1) and 17 get delay(0); from 18 words on there is no delay instruction.
TEST(TileToHostInstructions, PadsShortPayloadsToEighteenCycles) {
  const struct {
    std::uint32_t bytes;
    Words padding;
  } cases[] = {
      {4, {delay(16)}}, {64, {delay(1)}}, {68, {delay(0)}}, {72, {}}, {256, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes");
    const HostTransferChunk chunks[] = {chunk(0x60000, c.bytes)};
    // Order matters: the two-word packet header is sent before its payload, the padding follows
    // the payload, and the close header comes last before the final two words.
    Words want{setzi_m(8, 1), put_special_from_m8(166), send_from(0x50160, 2), send_from(0x60000, c.bytes / 4)};
    want.insert(want.end(), c.padding.begin(), c.padding.end());
    want.insert(want.end(), {send_from(0x50168, 2), 0x41800000, kReturnWord});
    EXPECT_EQ(tile_to_host_target_instructions(chunks, 0x50160, 0x50168), Result<Words>{want});
  }
}

// Address and length must be checked before they are turned into words, since dividing by 4 would
// turn 0x60002 into the word at 0x60000 and 6 bytes into one word. A payload of 260 bytes is 65
// words, whole but one too many for a single send.
TEST(TileToHostInstructions, RejectsChunksAndAddressesWithoutASend) {
  const HostTransferChunk good[] = {chunk(0x60000, 64), chunk(0x60040, 64)};
  const HostTransferChunk empty_payload[] = {chunk(0x60000, 0)};
  const HostTransferChunk part_word[] = {chunk(0x60000, 6)};
  const HostTransferChunk unaligned[] = {chunk(0x60002, 4)};
  const HostTransferChunk too_long[] = {chunk(0x60000, 260)};
  const struct {
    const char* what;
    Result<Words> got, want;
  } cases[] = {
      {"no chunks", tile_to_host_target_instructions({}, 0x50160, 0x50180), kHostPacketError},
      {"packet address not a multiple of 8", tile_to_host_target_instructions(good, 0x50164, 0x50180),
       kHostPacketError},
      {"close address not a multiple of 8", tile_to_host_target_instructions(good, 0x50160, 0x50184),
       kHostPacketError},
      {"payload of no words", tile_to_host_target_instructions(empty_payload, 0x50160, 0x50180), kHostPacketError},
      {"payload of a part word", tile_to_host_target_instructions(part_word, 0x50160, 0x50180), kHostPacketError},
      {"payload off a word", tile_to_host_target_instructions(unaligned, 0x50160, 0x50180), kHostPacketError},
      {"payload over 64 words", tile_to_host_target_instructions(too_long, 0x50160, 0x50180), kSendOperandError},
      {"headers at the top of the address space", tile_to_host_target_instructions(good, 0xfffffff8, 0x50180),
       kSendOperandError},
      {"close past the send operand", tile_to_host_target_instructions(good, 0x50160, 0x100000), kSendOperandError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(HostCompletion, AppendsTheAllSyncAndTheNeutralMultiplexer) {
  // The word already present must stay in front, because the completion is appended to a body and
  // does not replace it.
  Words instructions{0x12345678};
  append_local_host_completion(instructions);
  EXPECT_EQ(instructions, (Words{0x12345678, SYNC_ALL_INSTRUCTION, 0x19800640, 0x438080a0}));
}

// The wrapper selects the endpoint, puts a sync before the body and takes the body's return off,
// so that the closing words still run; the closing then ends with a return of its own. The
// endpoint shows in the low bits of the first word: tile 9 gives 0x609 and tile 2 gives 0x600. The
// neutral value 0x640 lies above the 0x63d that a tile can reach at most. The combined form also
// inserts a send of the request packet after the first two body words.
TEST(HostWrappers, SurroundTheOperationBodyWithTheHostEndpoint) {
  const Words operation{0x11111111, 0x22222222, 0x33333333, kReturnWord};
  const Words closing{SYNC_ALL_INSTRUCTION, 0x19800640, 0x438080a0, kReturnWord};
  // Takes the head by value, so the shared closing words are appended to a copy.
  auto with = [](Words head, const Words& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const struct {
    const char* what;
    Result<Words> got, want;
  } cases[] = {
      {"target", wrap_host_target_operation(9, operation),
       with({0x19800609, 0x438080a0, SYNC_ALL_INSTRUCTION, 0x11111111, 0x22222222, 0x33333333}, closing)},
      {"xreq", wrap_host_xreq_operation(9, operation),
       with({0x19800609, 0x438080a0, SYNC_HOST_INSTRUCTION, 0x11111111, 0x22222222, 0x33333333}, closing)},
      {"any entry sync", wrap_host_operation(2, operation, 0x41800001),
       with({0x19800600, 0x438080a0, 0x41800001, 0x11111111, 0x22222222, 0x33333333}, closing)},
      {"only a return", wrap_host_target_operation(0, Words{kReturnWord}),
       with({0x19800600, 0x438080a0, SYNC_ALL_INSTRUCTION}, closing)},
      {"combined", wrap_combined_host_operation(9, operation, 0x50160),
       with({0x19800609, 0x438080a0, SYNC_HOST_INSTRUCTION, 0x11111111, 0x22222222, send_from(0x50160, 2),
             0x33333333},
            closing)},
      {"combined, body of exactly two words",
       wrap_combined_host_operation(0, Words{0x11111111, 0x22222222, kReturnWord}, 0x50160),
       with({0x19800600, 0x438080a0, SYNC_HOST_INSTRUCTION, 0x11111111, 0x22222222, send_from(0x50160, 2)},
            closing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The final return is required because the wrapper removes the last word, and without the check it
// would drop a real instruction. The combined form needs two body words ahead of its inserted
// send, so a one-word body is refused, and a misaligned request address gives the same prefix
// error. When both the tile and the address are bad, as with 4096 and 0x100000, the tile's error
// is the one reported.
TEST(HostWrappers, RejectOperationsWithoutReturnOrPrefix) {
  const Words no_return{0x11111111, 0x22222222};
  const Words short_body{0x11111111, kReturnWord};
  const Words operation{0x11111111, 0x22222222, kReturnWord};
  const struct {
    const char* what;
    Result<Words> got, want;
  } cases[] = {
      {"empty operation", wrap_host_target_operation(0, Words{}), schedule_error("host target operation return")},
      {"no final return", wrap_host_xreq_operation(0, no_return), schedule_error("host target operation return")},
      {"tile 4096", wrap_host_target_operation(4096, operation), kHostPacketError},
      {"combined, empty", wrap_combined_host_operation(0, Words{}, 0x50160),
       schedule_error("local host operation return")},
      {"combined, no final return", wrap_combined_host_operation(0, no_return, 0x50160),
       schedule_error("local host operation return")},
      {"combined, body of one word", wrap_combined_host_operation(0, short_body, 0x50160),
       schedule_error("local host operation prefix")},
      {"combined, xreq address not a multiple of 8", wrap_combined_host_operation(0, operation, 0x50164),
       schedule_error("local host operation prefix")},
      {"combined, tile 4096", wrap_combined_host_operation(4096, operation, 0x100000), kHostPacketError},
      {"combined, xreq address past the send operand", wrap_combined_host_operation(0, operation, 0x100000),
       kSendOperandError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
