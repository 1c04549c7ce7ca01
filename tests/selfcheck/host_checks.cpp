// Registered checks of the host packets, host transfer planning and host-side
// programs.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/host_printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/host/host.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// Keeps the planner's order, so a test can compare a whole split with a written list such as 32,
// 32, 36.
std::vector<std::uint32_t> chunk_sizes(const std::vector<HostTransferChunk>& chunks) {
  std::vector<std::uint32_t> sizes;
  for (const auto& chunk : chunks) sizes.push_back(chunk.bytes);
  return sizes;
}

// The chunks start at the request, follow each other without gaps on the
// tile and on the host, stay inside one host page each and add up to `bytes`.
void expect_covers_range(const std::vector<HostTransferChunk>& chunks, std::uint32_t tile_address,
                         std::uint32_t host_offset, std::uint32_t bytes) {
  // An empty plan stops the helper here, but a fatal assertion inside a helper ends only that
  // helper: the calling test carries on with its own checks.
  ASSERT_FALSE(chunks.empty());
  // The running positions are 64 bits wide so that adding up 32-bit chunk sizes cannot wrap around
  // and make a wrong plan look complete.
  std::uint64_t next_tile = tile_address;
  std::uint64_t next_host = host_offset;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "chunk " << i);
    const auto& chunk = chunks[i];
    EXPECT_EQ(chunk.tile_address, next_tile);
    EXPECT_EQ(chunk.host_offset, next_host);
    // The page of the last byte has to match, not the page of the byte after it. With 4096-byte
    // pages, 192 bytes from offset 3904 end at byte 4095, still in page 0; without the - 1 this
    // valid chunk would be counted as reaching page 1.
    EXPECT_EQ(chunk.host_offset / HOST_PAGE_BYTES, (chunk.host_offset + chunk.bytes - 1) / HOST_PAGE_BYTES);
    next_tile += chunk.bytes;
    next_host += chunk.bytes;
  }
  EXPECT_EQ(next_host - host_offset, bytes);
}

using Words = std::vector<std::uint32_t>;

// A SEND with an explicit source address (not a send-off).
bool is_explicit_send(std::uint32_t word) { return detail::kSendPattern.matches(word); }

// The SEND of `words` words from `byte_address`, both ways, as host programs issue it.
std::uint32_t send_from(std::uint32_t byte_address, std::uint32_t words) {
  // The count is passed as words minus one and the address in words, so `words` must be at least 1
  // (0 would wrap) and the address a multiple of 4 (the division drops the rest). For 2 words from
  // 0x50160 the arguments are 1, 3 and 0x14058, which give the 0x782a02c3 of the literal programs
  // below.
  const auto word = encode_send(words - 1, 3, byte_address / 4);
  // The ASSERT macros return without a value and cannot be used here, so a failed encoding is
  // recorded and 0 is returned in its place.
  EXPECT_TRUE(word.has_value());
  return word.value_or(0);
}

// Keeps program order and duplicates, so comparing the result with a list checks both which sends
// a program makes and their sequence. Send-offs are dropped and have to be counted separately.
Words explicit_sends(const Words& instructions) {
  Words sends;
  std::copy_if(instructions.begin(), instructions.end(), std::back_inserter(sends), is_explicit_send);
  return sends;
}

// The target programs below carry this word at size() - 2, directly before the return word.
constexpr std::uint32_t kSyncZero = 0x41800000;
// Number of the special register written through m8 to select the incoming multiplexer. It is 0xa0
// in hexadecimal, the low byte of the 0x438080a0 words in the wrapped programs.
constexpr std::uint32_t kMuxSpecial = 160;

// No host or all-tiles sync and no write of the incoming multiplexer: the
// caller wraps the operation.
void expect_unwrapped(const Words& instructions) {
  // Looks at each word and not just the ends, because a sync or multiplexer write left in the
  // middle would be run in addition to the one the wrap functions put around the program.
  for (const std::uint32_t word : instructions) {
    EXPECT_NE(word, SYNC_HOST_INSTRUCTION);
    EXPECT_NE(word, SYNC_ALL_INSTRUCTION);
    EXPECT_NE(word, put_special_from_m8(kMuxSpecial));
  }
}

// Flattens the headers as the programs store them: header i takes words 2i and 2i + 1.
Words packet_words_of(const std::vector<HostTransferChunk>& chunks) {
  Words words;
  for (const auto& chunk : chunks) {
    words.push_back(chunk.header.word0);
    words.push_back(chunk.header.word1);
  }
  return words;
}

TEST(lib, host_packets_match_recovered_sdk_vectors) {
  // The vectors fit one layout. Half the tile number starts at bit 16 of word0, so tile 2 adds
  // 0x00010000. Word1 holds the host offset in size units from bit 4 and the size in units in its
  // low four bits, with 64-byte units for Long and 4-byte units for Short. Hence 64 bytes at 64
  // and 4 bytes at 4 both give 0x11, while 1024 bytes at 0x400 give 0x100: offset 16 units, size
  // 16 stored as 0.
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
    // A Result that holds an error compares unequal to a header, so a refused packet fails here
    // without a separate has_value check.
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(lib, host_packets_validate_both_size_classes) {
  // The refusals share one error value, so a row cannot show which rule fired. Each refused row
  // therefore breaks a single rule and keeps its other arguments valid: 1028 is still a multiple
  // of 4, and 0x54000 is still a multiple of 32 but lies 512 slots of 32 bytes past 0x50000.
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
      // The streamed error() is evaluated only when the expectation fails, which is the one case
      // in which the Result holds an error to read.
      EXPECT_TRUE(c.got.has_value()) << c.got.error();
    } else {
      EXPECT_EQ(c.got, std::unexpected(ExchangeError::host_packet()));
    }
  }
}

TEST(lib, host_mux_uses_the_physical_tile_row_endpoint) {
  // Tile 582 guards against too simple a formula. 1536 plus the tile modulo 64 fits 116 (52, so
  // 1588) and 1173 (21, so 1557), but for 582 it would give 1542 and not 1540.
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
    // Host offset 4 is not a multiple of 64, so the range goes out in 32-byte steps. 2200 is 68 x
    // 32 + 24; the 24 bytes left over join the last step, which leaves 67 chunks of 32 and one of
    // 56.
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
    // The range starts at 64 and crosses host offset 4096. Fifteen chunks of 256 reach 3904, a
    // chunk of 192 fills the page exactly, and the last 64 bytes start the next page.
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
    // Tile addresses have to stay multiples of 32 in this direction, so only the last chunk may
    // have an odd length. 100 bytes become 32, 32 and 36, at host offsets 4, 36 and 68 and tile
    // addresses 0x50000, 0x50020 and 0x50040.
    const auto chunks = plan_host_to_tile(1409, 0x50000, 4, 100);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    expect_covers_range(*chunks, 0x50000, 4, 100);
    EXPECT_EQ(chunk_sizes(*chunks), (std::vector<std::uint32_t>{32, 32, 36}));
    EXPECT_EQ(chunks->back().tile_address, 0x50040u);
    EXPECT_EQ(chunks->back().tile_address + chunks->back().bytes, 0x50064u);
    EXPECT_EQ(chunks->back().header, host_to_tile_packet(1409, 0x50040, 68, 36));
  }
  // A planner start that is not a multiple of 32 is refused with the same error as a single
  // packet.
  EXPECT_EQ(plan_host_to_tile(0, 0x50004, 0, 4), std::unexpected(ExchangeError::host_packet()));
}

TEST(lib, tile_to_host_target_preserves_packet_and_payload_addresses) {
  // The last two arguments are separate addresses: 0x50160 is where the packet words are stored,
  // and 0x501a0 is the tile address named by the closing zero-byte read. That read's header adds
  // two words after the data header, which makes four.
  const auto program = assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501a0);
  ASSERT_TRUE(program.has_value()) << program.error();
  const auto header = tile_to_host_packet(2, 64, 64);
  ASSERT_TRUE(header.has_value());
  ASSERT_EQ(program->packet_words.size(), 4u);
  EXPECT_EQ(program->packet_words[0], header->word0);
  EXPECT_EQ(program->packet_words[1], header->word1);

  const Words& code = program->instructions;
  // Header, payload, closing read, in this order. The read's header is sent from 0x50168 because
  // it is stored 8 bytes after the data header.
  EXPECT_EQ(explicit_sends(code), (Words{send_from(0x50160, 2), send_from(0x50120, 16), send_from(0x50168, 2)}));
  const auto payload = std::find(code.begin(), code.end(), send_from(0x50120, 16));
  ASSERT_NE(payload, code.end());
  EXPECT_EQ(instruction_advance(*payload), 16u);
  // Guarantees that payload[1] and payload[2] lie inside the program before they are read.
  ASSERT_GE(code.end() - payload, 3);
  // A delay lasts one cycle more than its argument, so the 16 payload cycles and this delay fill
  // 18 cycles before the next header goes out.
  EXPECT_EQ(payload[1], delay(1));
  EXPECT_EQ(payload[2], send_from(0x50168, 2));
  EXPECT_EQ(code.front(), setzi_m(8, 1));
  EXPECT_EQ(code[code.size() - 2], kSyncZero);
  EXPECT_EQ(code.back(), kReturnWord);
}

TEST(lib, randomized_tile_to_host_packets_observe_the_payload_interval) {
  constexpr std::uint64_t kSeed = 0x686f73745f706164;
  SplitMix64 rng(kSeed);
  for (int i = 0; i < 256; ++i) {
    const auto host_offset = static_cast<std::uint32_t>(4 * rng.below(256));
    const auto bytes = static_cast<std::uint32_t>(4 * rng.between(1, 1024));
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << " case " << i
                                      << " host offset " << host_offset << " bytes " << bytes);
    // The plan is computed separately with the arguments given to the program and serves as the
    // reference for the addresses and sizes in the generated code.
    const auto chunks = plan_tile_to_host(2, 0x52000, host_offset, bytes);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    const auto program = assemble_tile_to_host_target_program(2, 0x52000, host_offset, bytes, 0x50160, 0x501a0);
    ASSERT_TRUE(program.has_value()) << program.error();
    const Words& code = program->instructions;
    // Skips the two setup words, the load of m8 and the write of the special register.
    std::size_t at = 2;
    for (std::size_t c = 0; c < chunks->size(); ++c) {
      SCOPED_TRACE(::testing::Message() << "chunk " << c);
      ASSERT_LT(at + 1, code.size());
      EXPECT_EQ(code[at], send_from(0x50160 + 8 * static_cast<std::uint32_t>(c), 2)) << "header send";
      const std::uint32_t payload = code[at + 1];
      EXPECT_TRUE(is_explicit_send(payload));
      EXPECT_EQ(payload, send_from((*chunks)[c].tile_address, (*chunks)[c].bytes / 4)) << "payload send";
      std::uint32_t advance = instruction_advance(payload);
      at += 2;
      // A payload shorter than 18 cycles has to be followed by one filler instruction. A 32-byte
      // chunk sends for 8 cycles and needs 10 more; a 256-byte chunk sends for 64 and gets none,
      // so `at` must then not move past another word.
      if (advance < 18) {
        ASSERT_LT(at, code.size());
        advance += instruction_advance(code[at]);
        ++at;
      }
      // Checks for exact equality: too little filler breaks the interval, and too much would
      // lengthen the program unnoticed.
      EXPECT_EQ(advance, std::max(instruction_advance(payload), 18u));
    }
    // After the last chunk just the closing read's send, the sync word and the return remain, so a
    // stray extra instruction shows up here.
    EXPECT_EQ(code.size() - at, 3u);
  }
}

TEST(lib, tile_to_host_target_has_no_controller_xreq_or_sync_wrapper) {
  const auto program = assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501a0);
  ASSERT_TRUE(program.has_value()) << program.error();
  const Words& code = program->instructions;
  EXPECT_EQ(code.front(), setzi_m(8, 1));
  EXPECT_EQ(code[1], put_special_from_m8(166));
  EXPECT_EQ(code[code.size() - 2], kSyncZero);
  expect_unwrapped(code);
  // One header, one payload and one closing read. A fourth send would mean that the program also
  // issues a request of its own.
  EXPECT_EQ(explicit_sends(code).size(), 3u);
}

TEST(lib, groups_multi_packet_tile_to_host_payloads) {
  const auto chunks = plan_tile_to_host(2, 0x52000, 64, 2048);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  ASSERT_EQ(chunks->size(), 8u);
  for (const auto& chunk : *chunks) EXPECT_EQ(chunk.bytes, TILE_TO_HOST_MAX_BYTES);

  const auto program = assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501a0);
  ASSERT_TRUE(program.has_value()) << program.error();
  // Eight chunks of two header words each, plus two words for the closing read.
  EXPECT_EQ(program->packet_words.size(), 18u);
  EXPECT_EQ(program->instructions.front(), setzi_m(8, 1));
  const Words sends = explicit_sends(program->instructions);
  ASSERT_EQ(sends.size(), 17u);
  // Header and payload sends alternate, so payloads sit at the odd indices 1 to 15 and i / 2 is
  // the chunk number. Index 16, the closing read, is left out.
  for (std::size_t i = 1; i < sends.size(); i += 2) {
    SCOPED_TRACE(::testing::Message() << "payload send " << i / 2);
    EXPECT_EQ(instruction_advance(sends[i]), 64u);
    EXPECT_EQ(sends[i], send_from((*chunks)[i / 2].tile_address, 64));
  }
}

TEST(lib, host_to_tile_target_preserves_packet_and_request_addresses) {
  const auto program = assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x50160);
  ASSERT_TRUE(program.has_value()) << program.error();
  const auto header = host_to_tile_packet(2, 0x50120, 64, 64);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(program->packet_words, (Words{header->word0, header->word1}));
  const Words& code = program->instructions;
  // The tile sends just the request header. The payload comes from the host, so there is no
  // payload send and no closing read.
  EXPECT_EQ(explicit_sends(code), Words{send_from(0x50160, 2)});
  EXPECT_EQ(code[code.size() - 2], kSyncZero);
  EXPECT_EQ(code.back(), kReturnWord);
  expect_unwrapped(code);
}

TEST(lib, groups_multi_packet_host_to_tile_as_one_stream_copy) {
  // This direction allows chunks of up to 1024 bytes. Three of them lead from 64 to 3136, 960
  // bytes fill the page up to 4096, and 64 remain.
  const auto chunks = plan_host_to_tile(63, 0x50000, 64, 4096);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  Words sizes;
  for (const auto& chunk : *chunks) sizes.push_back(chunk.bytes);
  EXPECT_EQ(sizes, (Words{1024, 1024, 1024, 960, 64}));

  const auto program = assemble_host_to_tile_target_program(63, 0x50000, 64, 4096, 0x54000);
  ASSERT_TRUE(program.has_value()) << program.error();
  ASSERT_EQ(program->packet_words.size(), 10u);
  const Words headers = packet_words_of(*chunks);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(::testing::Message() << "header " << i);
    const std::uint32_t word0 = program->packet_words[2 * i];
    // The end bits may be set in the last header alone. The planner sets them in every header, so
    // the next check puts them back before comparing, which proves that nothing else in word0 was
    // changed.
    EXPECT_EQ(word0 & HOST_TO_TILE_STREAM_END_BITS, i == 4 ? HOST_TO_TILE_STREAM_END_BITS : 0u);
    EXPECT_EQ(word0 | HOST_TO_TILE_STREAM_END_BITS, headers[2 * i]);
    EXPECT_EQ(program->packet_words[2 * i + 1], headers[2 * i + 1]);
  }
  const Words& code = program->instructions;
  // The explicit send covers the first header and a send-off covers each of the other four.
  // Counting both all send-offs and those of this exact form rules out a send-off of another
  // shape.
  EXPECT_EQ(std::count_if(code.begin(), code.end(), is_send_off), 4);
  EXPECT_EQ(std::count(code.begin(), code.end(), send_off(1, 3, 0)), 4);
  EXPECT_EQ(explicit_sends(code), Words{send_from(0x54000, 2)});
  // m8 gets the size of the whole transfer in words, 4096 / 4 = 1024, and not that of one chunk.
  EXPECT_EQ(code.front(), setzi_m(8, 1024));
}

TEST(lib, host_command_read_encoder_preserves_recovered_packet_and_addresses) {
  const auto program = assemble_host_command_read_program(0x50160, 0x50180, 4096);
  ASSERT_TRUE(program.has_value()) << program.error();
  // The first two words are the request sent from 0x50160. The other two are a read header:
  // 0x50180 is slot 12 (0xc), and 0x4001 is one 4-byte unit at host offset 4096, which is unit
  // 1024 shifted up by four bits.
  EXPECT_EQ(program->packet_words, (Words{1, 0, 0xcc00020c, 0x00004001}));
  const Words& code = program->instructions;
  ASSERT_EQ(code.size(), 15u);
  EXPECT_EQ(code[5], send_from(0x50160, 2));
  EXPECT_EQ(code[6], send_from(0x50168, 2));
  // The read places its word at 0x50180, so this send has to come after the read's syncs and the
  // delay in front of it.
  EXPECT_EQ(code[13], send_from(0x50180, 1));
  EXPECT_EQ(code, (Words{0x19800600, 0x438080a0, 0x4180000f, 0x19800001, 0x438080a6, 0x782a02c3, 0x782a02d3,
                         0x41800000, 0x41800007, 0x19800640, 0x438080a0, 0x41800003, 0x40a00048, 0x780a0303,
                         0x43a00000}));
}

TEST(lib, host_xreq_combines_target_endpoint_bits) {
  const std::uint16_t targets[] = {31, 81, 768, 1471};
  const auto combined = assemble_host_xreq_program_for_targets(targets, 0x50120);
  ASSERT_TRUE(combined.has_value()) << combined.error();
  // Each target sets a single bit across the two words: 31 gives 2, 81 gives 4, 768 gives 1 in the
  // second word and 1471 gives 0x00200000 there. One request can therefore address several tiles
  // by OR.
  Words ored{0, 0};
  for (const std::uint16_t target : targets) {
    const auto single = assemble_host_xreq_program(target, 0x50120);
    ASSERT_TRUE(single.has_value()) << single.error();
    ored[0] |= single->packet_words[0];
    ored[1] |= single->packet_words[1];
  }
  EXPECT_EQ(combined->packet_words, ored);
  EXPECT_EQ(combined->packet_words, (Words{0x00000006, 0x00200001}));
  const auto first = assemble_host_xreq_program(31, 0x50120);
  ASSERT_TRUE(first.has_value());
  // The targets appear in the packet words alone; the code depends on the address of those words,
  // so it is the same for one target and for four.
  EXPECT_EQ(combined->instructions, first->instructions);
}

TEST(lib, target_operations_match_sdk_logical_tile_100_oracle) {
  const auto tile = Topology::m420().physical(100);
  ASSERT_EQ(tile, Result<std::uint16_t>{260});

  EXPECT_EQ(host_hierarchy(*tile), (Result<HostHierarchy>{HostHierarchy{4, 260}}));
  EXPECT_EQ(host_hierarchy(31), (Result<HostHierarchy>{HostHierarchy{29, 31}}));

  const auto xreq = assemble_host_xreq_program(*tile, 0x50120);
  EXPECT_EQ(xreq, (Result<TileToHostProgram>{TileToHostProgram{{0x782a0243, 0x43a00000}, {0x00000100, 0}}}));
  const struct {
    std::uint16_t target;
    Words packet_words;
  } targets[] = {{31, {2, 0}}, {81, {4, 0}}, {768, {0, 1}}, {1471, {0, 0x00200000}}};
  for (const auto& t : targets) {
    SCOPED_TRACE(::testing::Message() << "xreq target " << t.target);
    const auto program = assemble_host_xreq_program(t.target, 0x50120);
    ASSERT_TRUE(program.has_value()) << program.error();
    EXPECT_EQ(program->packet_words, t.packet_words);
  }
  ASSERT_TRUE(xreq.has_value());
  // The first argument selects the multiplexer value loaded into m8: 4 gives 0x604, the low part
  // of 0x19800604.
  const auto wrapped_xreq = wrap_host_xreq_operation(4, xreq->instructions);
  ASSERT_TRUE(wrapped_xreq.has_value()) << wrapped_xreq.error();
  EXPECT_EQ(Words(wrapped_xreq->begin(), wrapped_xreq->begin() + 3), (Words{0x19800604, 0x438080a0, 0x4180000f}));

  const auto to_host = assemble_tile_to_host_target_program(*tile, 0x50120, 64, 64, 0x50160, 0x50180);
  EXPECT_EQ(to_host, (Result<TileToHostProgram>{TileToHostProgram{
                         {0x19800001, 0x438080a6, 0x782a02c3, 0x79ea0243, 0x40a00001, 0x782a02d3, 0x41800000,
                          0x43a00000},
                         {0xa0820000, 0x00000011, 0xcc82020c, 0x00000000}}}));

  const auto to_tile = assemble_host_to_tile_target_program(*tile, 0x50120, 64, 64, 0x50170);
  EXPECT_EQ(to_tile, (Result<TileToHostProgram>{TileToHostProgram{
                         {0x19800010, 0x438080a6, 0x782a02e3, 0x41800000, 0x43a00000}, {0xec820209, 0x00000011}}}));

  ASSERT_TRUE(to_host.has_value());
  // This wrapper takes the physical tile and derives the 4 itself, so its opening loads the same
  // 0x604 as the request above. At the end it writes 0x640 to the multiplexer before returning.
  const auto wrapped_target = wrap_host_target_operation(*tile, to_host->instructions);
  ASSERT_TRUE(wrapped_target.has_value()) << wrapped_target.error();
  ASSERT_GE(wrapped_target->size(), 7u);
  EXPECT_EQ(Words(wrapped_target->begin(), wrapped_target->begin() + 3), (Words{0x19800604, 0x438080a0, 0x41800007}));
  EXPECT_EQ(Words(wrapped_target->end() - 4, wrapped_target->end()),
            (Words{0x41800007, 0x19800640, 0x438080a0, 0x43a00000}));

  // The tile's packet words start at 0x50168 to leave the 8 bytes at 0x50160 free for the request
  // that the combined wrapper sends.
  const auto tile_zero_to_tile = assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168);
  ASSERT_TRUE(tile_zero_to_tile.has_value()) << tile_zero_to_tile.error();
  const auto combined = wrap_combined_host_operation(0, tile_zero_to_tile->instructions, 0x50160);
  ASSERT_TRUE(combined.has_value()) << combined.error();
  EXPECT_EQ(Words(combined->begin(), combined->begin() + 3), (Words{0x19800600, 0x438080a0, 0x4180000f}));
  const auto combined_nine = wrap_combined_host_operation(9, tile_zero_to_tile->instructions, 0x50160);
  ASSERT_TRUE(combined_nine.has_value()) << combined_nine.error();
  ASSERT_GE(combined_nine->size(), 6u);
  EXPECT_EQ((*combined_nine)[0], 0x19800609u);
  // The request leaves from index 5, after the three wrapper words and two further words of setup.
  EXPECT_EQ((*combined_nine)[5], send_from(0x50160, 2));
}

}  // namespace
}  // namespace vexil_exchange
