// Host-side exchange programs: the exchange request, the command read, the
// two target programs and the wrappers that select the host endpoint on the
// incoming multiplexer around an operation.
#include <cassert>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "detail/host_fields.hpp"
#include "detail/tile_fields.hpp"
#include "detail/word_fields.hpp"
#include "vexil_exchange/host/host.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using namespace detail;

using Words = std::vector<std::uint32_t>;

// Host programs pass their values through m8 into special registers: the
// incoming multiplexer, and the register that takes the transfer's word count
// (host-to-tile targets) or 1 (every other program).
constexpr std::uint8_t kIncomingMuxSpecial = 0xa0;
constexpr std::uint8_t kHostCountSpecial = 0xa6;
constexpr std::uint8_t kOperandRegister = 8;

// Sync words: 0 ends a host transfer on the tile, 3 waits for the command
// word to arrive; the all-tiles and host syncs are public.
[[nodiscard]] constexpr std::uint32_t sync_word(std::uint32_t operand) noexcept {
  return kSyncPattern.value | kSyncOperand.place(operand);
}
constexpr std::uint32_t kSyncZeroInstruction = sync_word(0);
constexpr std::uint32_t kSyncThreeInstruction = sync_word(3);
static_assert(kSyncThreeInstruction == kSyncWord);
static_assert(SYNC_ALL_INSTRUCTION == sync_word(7));
static_assert(SYNC_HOST_INSTRUCTION == sync_word(15));

// Every send of a host program goes both ways (kSendBothWays).
// Packet headers and xreq bitmaps are pairs of words on 8-byte boundaries.
constexpr std::uint32_t kHeaderBytes = 8;
constexpr std::uint32_t kHeaderWords = 2;
// A tile-to-host payload and its padding span at least this many cycles.
constexpr std::uint32_t kMinimumPayloadCycles = 18;
// The command read waits this long (delay operand, cycles - 1) for the
// command word before forwarding it.
constexpr std::uint32_t kCommandReadDelay = 72;
// Physical tile 0 reads the host commands.
constexpr std::uint16_t kCommandReadTile = 0;
constexpr std::uint32_t kCommandBytes = 4;

// The xreq bitmap: positions 0-23 in the first word, 24-55 in the second.
constexpr std::uint32_t kXreqFirstWordBits = 24;
constexpr std::uint32_t kXreqPositions = kXreqFirstWordBits + 32;

[[nodiscard]] ExchangeError host_packet_error() noexcept { return ExchangeError::host_packet(); }

// A send of `words` words from the word at `byte_address`.
[[nodiscard]] Result<std::uint32_t> send_from(std::uint32_t byte_address, std::uint32_t words) {
  assert(byte_address % 4 == 0 && "sends start on a word");
  assert(words >= 1 && "a send carries at least one word");
  return encode_send(words - 1, kSendBothWays, byte_address / 4);
}

// Appends a send, or returns its error.
[[nodiscard]] Result<void> append_send(Words& instructions, std::uint32_t byte_address, std::uint32_t words) {
  const auto word = send_from(byte_address, words);
  if (!word) return std::unexpected(word.error());
  instructions.push_back(*word);
  return {};
}

// m8 := value, then special := m8.
void append_put_special(Words& instructions, std::uint8_t special, std::uint32_t value) {
  instructions.push_back(setzi_m(kOperandRegister, value));
  instructions.push_back(put_special_from_m8(special));
}

// The body of an operation that must end with return, without the return.
[[nodiscard]] Result<std::span<const std::uint32_t>> operation_body(std::span<const std::uint32_t> operation,
                                                                   std::string_view missing_return) {
  if (operation.empty() || operation.back() != kReturnWord) return schedule_error(missing_return);
  return operation.first(operation.size() - 1);
}

// Selects the tile's host endpoint, issues `entry_sync`, runs `before`, the
// extra words, `after`, and closes with the completion and return.
[[nodiscard]] Result<Words> wrap_body(std::uint16_t physical_tile, std::uint32_t entry_sync,
                                      std::span<const std::uint32_t> before, std::span<const std::uint32_t> extra,
                                      std::span<const std::uint32_t> after) {
  const auto mux = host_mux_for_tile(physical_tile);
  if (!mux) return std::unexpected(mux.error());
  Words out;
  out.reserve(before.size() + extra.size() + after.size() + 8);
  append_put_special(out, kIncomingMuxSpecial, *mux);
  out.push_back(entry_sync);
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), after.begin(), after.end());
  append_local_host_completion(out);
  out.push_back(kReturnWord);
  return out;
}

// The bitmap position of a target. Targets from physical tile 1792 on have
// no position and are refused before any bit is set for them.
[[nodiscard]] Result<std::uint32_t> xreq_bitmap_index(std::uint16_t physical_tile) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  // Two positions per row: the lower and the upper tiles of its pairs.
  const std::uint32_t index = row_index(physical_tile) * 2 + kTilePairMember.extract(physical_tile);
  if (index >= kXreqPositions) return std::unexpected(host_packet_error());
  return index;
}

}  // namespace

Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) {
  if (auto valid = validate_host_tile(target_physical_tile); !valid) return std::unexpected(valid.error());
  return HostHierarchy{static_cast<std::uint16_t>(target_physical_tile & kHostEndpointTileBits),
                       target_physical_tile};
}

Result<TileToHostProgram> assemble_host_xreq_program_for_targets(std::span<const std::uint16_t> target_physical_tiles,
                                                                 std::uint32_t packet_address) {
  if (target_physical_tiles.empty() || packet_address % kHeaderBytes != 0) {
    return std::unexpected(host_packet_error());
  }
  // The bitmap is local: a refused target leaves no partial request behind.
  std::uint64_t bitmap = 0;
  for (const std::uint16_t tile : target_physical_tiles) {
    const auto index = xreq_bitmap_index(tile);
    if (!index) return std::unexpected(index.error());
    bitmap |= std::uint64_t{1} << *index;
  }
  TileToHostProgram program;
  if (auto sent = append_send(program.instructions, packet_address, kHeaderWords); !sent) {
    return std::unexpected(sent.error());
  }
  program.instructions.push_back(kReturnWord);
  const std::uint32_t first_word_mask = (1u << kXreqFirstWordBits) - 1;
  program.packet_words = {static_cast<std::uint32_t>(bitmap) & first_word_mask,
                          static_cast<std::uint32_t>(bitmap >> kXreqFirstWordBits)};
  return program;
}

Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                     std::uint32_t packet_address) {
  return assemble_host_xreq_program_for_targets(std::span(&target_physical_tile, 1), packet_address);
}

Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                             std::uint32_t destination_address,
                                                             std::uint32_t host_offset) {
  if (packet_address % kHeaderBytes != 0) return std::unexpected(host_packet_error());
  const auto request = host_to_tile_packet(kCommandReadTile, destination_address, host_offset, kCommandBytes);
  if (!request) return std::unexpected(request.error());
  const auto mux = host_mux_for_tile(kCommandReadTile);
  assert(mux && "tile 0 has a host endpoint");

  TileToHostProgram program;
  Words& out = program.instructions;
  append_put_special(out, kIncomingMuxSpecial, *mux);
  out.push_back(SYNC_HOST_INSTRUCTION);
  append_put_special(out, kHostCountSpecial, 1);
  if (auto sent = append_send(out, packet_address, kHeaderWords); !sent) return std::unexpected(sent.error());
  // The first send took a word address below 2^18, so the next header's address cannot wrap.
  if (auto sent = append_send(out, packet_address + kHeaderBytes, kHeaderWords); !sent) {
    return std::unexpected(sent.error());
  }
  out.push_back(kSyncZeroInstruction);
  append_local_host_completion(out);
  out.push_back(kSyncThreeInstruction);
  out.push_back(delay(kCommandReadDelay));
  if (auto sent = append_send(out, destination_address, 1); !sent) return std::unexpected(sent.error());
  out.push_back(kReturnWord);
  program.packet_words = {1, 0, request->word0, request->word1};
  return program;
}

void append_local_host_completion(std::vector<std::uint32_t>& instructions) {
  instructions.push_back(SYNC_ALL_INSTRUCTION);
  append_put_special(instructions, kIncomingMuxSpecial, kNeutralSelection);
}

Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address) {
  const auto chunks = plan_host_to_tile(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (packet_address % kHeaderBytes != 0) return std::unexpected(host_packet_error());

  TileToHostProgram program;
  Words& out = program.instructions;
  append_put_special(out, kHostCountSpecial, bytes / 4);
  if (auto sent = append_send(out, packet_address, kHeaderWords); !sent) return std::unexpected(sent.error());
  // Each further header continues the same stream from where the last one ended.
  for (std::size_t i = 1; i < chunks->size(); ++i) out.push_back(send_off(kHeaderWords - 1, kSendBothWays, 0));
  out.push_back(kSyncZeroInstruction);
  out.push_back(kReturnWord);

  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const HostPacketHeader& header = (*chunks)[i].header;
    const bool last = i + 1 == chunks->size();
    program.packet_words.push_back(last ? header.word0 : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    program.packet_words.push_back(header.word1);
  }
  return program;
}

Result<TileToHostProgram> assemble_tile_to_host_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address,
                                                               std::uint32_t command_address) {
  const auto chunks = plan_tile_to_host(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (packet_address % kHeaderBytes != 0) return std::unexpected(host_packet_error());

  TileToHostProgram program;
  for (const HostTransferChunk& chunk : *chunks) {
    program.packet_words.push_back(chunk.header.word0);
    program.packet_words.push_back(chunk.header.word1);
  }
  const std::uint64_t close_address = std::uint64_t{packet_address} + 4 * std::uint64_t{program.packet_words.size()};
  if (close_address > UINT32_MAX) return std::unexpected(host_packet_error());
  const auto close = zero_byte_read_packet(physical_tile, command_address);
  if (!close) return std::unexpected(close.error());
  program.packet_words.push_back(close->word0);
  program.packet_words.push_back(close->word1);

  auto instructions = tile_to_host_target_instructions(*chunks, packet_address,
                                                       static_cast<std::uint32_t>(close_address));
  if (!instructions) return std::unexpected(instructions.error());
  program.instructions = std::move(*instructions);
  return program;
}

Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(std::span<const HostTransferChunk> chunks,
                                                                    std::uint32_t packet_address,
                                                                    std::uint32_t close_address) {
  if (chunks.empty() || packet_address % kHeaderBytes != 0 || close_address % kHeaderBytes != 0) {
    return std::unexpected(host_packet_error());
  }
  Words out;
  append_put_special(out, kHostCountSpecial, 1);
  std::uint32_t header_address = packet_address;
  for (const HostTransferChunk& chunk : chunks) {
    // A payload of no words, of a part word or from a part word has no send.
    if (chunk.bytes == 0 || chunk.bytes % 4 != 0 || chunk.tile_address % 4 != 0) {
      return std::unexpected(host_packet_error());
    }
    // Each header send checks its address, so the next one cannot wrap.
    if (auto sent = append_send(out, header_address, kHeaderWords); !sent) return std::unexpected(sent.error());
    header_address += kHeaderBytes;
    const std::uint32_t payload_words = chunk.bytes / 4;
    if (auto sent = append_send(out, chunk.tile_address, payload_words); !sent) {
      return std::unexpected(sent.error());
    }
    if (payload_words < kMinimumPayloadCycles) out.push_back(delay(kMinimumPayloadCycles - 1 - payload_words));
  }
  if (auto sent = append_send(out, close_address, kHeaderWords); !sent) return std::unexpected(sent.error());
  out.push_back(kSyncZeroInstruction);
  out.push_back(kReturnWord);
  return out;
}

Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                       std::span<const std::uint32_t> operation,
                                                       std::uint32_t entry_sync) {
  const auto body = operation_body(operation, "host target operation return");
  if (!body) return std::unexpected(body.error());
  return wrap_body(physical_tile, entry_sync, *body, {}, {});
}

Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                            std::span<const std::uint32_t> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_HOST_INSTRUCTION);
}

Result<std::vector<std::uint32_t>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                              std::span<const std::uint32_t> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_ALL_INSTRUCTION);
}

Result<std::vector<std::uint32_t>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                                std::span<const std::uint32_t> operation,
                                                                std::uint32_t xreq_packet_address) {
  const auto body = operation_body(operation, "local host operation return");
  if (!body) return std::unexpected(body.error());
  if (body->size() < 2 || xreq_packet_address % kHeaderBytes != 0) {
    return schedule_error(ScheduleMessage::LocalHostOperationPrefix);
  }
  // The tile is checked before the request's send, whose operand fails later.
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  const auto xreq_send = send_from(xreq_packet_address, kHeaderWords);
  if (!xreq_send) return std::unexpected(xreq_send.error());
  const std::uint32_t extra[] = {*xreq_send};
  return wrap_body(physical_tile, SYNC_HOST_INSTRUCTION, body->first(2), extra, body->subspan(2));
}

}  // namespace vexil_exchange
