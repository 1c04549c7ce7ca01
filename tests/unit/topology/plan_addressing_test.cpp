/*
 * Checks the functions that edit or read finished exchange rows: writing sender and receiver
 * addresses, grouping sends by address, blanking addresses for comparison, and delaying a whole
 * row. Rows are walked word by word, and a SENDPICP takes two words, so its data word must not be
 * read as an instruction of its own. Address fields hold 18-bit counts of 4- or 8-byte units,
 * which sets the alignment and range limits tested here. Most edits are tried on a copy, so that a
 * failed call can be shown to leave its input as it was.
 */
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// Builds the failure that carries the rejected byte address, for comparison with a patch result.
Result<void> address_error(std::uint32_t byte_address) {
  return std::unexpected(ExchangeError::address(byte_address));
}

// Sum of the advances of a row's instruction words, stepping over SENDPICP data.
std::uint32_t row_cycles(std::span<const std::uint32_t> row) {
  std::uint32_t cycles = 0;
  // A pair advances the index by two but adds the advance of its first word alone. Counting the
  // data word as well would add cycles for bits that are no instruction.
  for (std::size_t i = 0; i < row.size(); i += is_send_control_pair(row[i]) ? 2 : 1) {
    cycles += instruction_advance(row[i]);
  }
  return cycles;
}

// A SEND of one word and a SENDPICP pair (one word, PIC pointer in the data
// word) with send control `control`, both from base 0.
constexpr std::uint32_t kSend32 = 0x78000001;   // direction 1: 4-byte units
// Bit 2 of the control selects 8-byte units, and the low two bits give the direction: 5 = 4 + 1.
constexpr std::uint32_t kSend64 = 0x78000005;   // control 5: 8-byte units
constexpr std::uint32_t kPair32 = 0xF0000003;   // PIC pointer in the data word
constexpr std::uint32_t kPair64 = 0xF0000007;
// Differs from kPair32 in bit 27 alone. That bit decides whether the following word holds an
// address that may be patched.
constexpr std::uint32_t kPairFormat = 0xF8000003;  // the data word carries a format
// Bit 2 is still set, so the control as a whole is not zero and the source field still counts in
// 8-byte units.
constexpr std::uint32_t kSilentPair = 0xF0000004;  // control bits 0-1 clear: sends nothing

TEST(PatchSenderInstruction, AddressBoundariesForBothSendWidths) {
  // The unit count goes in from bit 3: 0x108 / 4 = 0x42, shifted to 0x210, gives 0x78000211. The
  // largest count is 0x3FFFF, so the limit is 0xFFFFC for 4-byte units and 0x1FFFF8 for 8-byte
  // units. UINT32_MAX - 7 is a multiple of 8, so the range check alone has to refuse it.
  const struct { const char* what; std::uint32_t word, address; Result<std::uint32_t> want; } cases[] = {
      {"32-bit, address 0", kSend32, 0, kSend32},
      {"32-bit, largest", kSend32, 0xFFFFC, 0x781FFFF9},
      {"32-bit, one unit past", kSend32, 0x100000, std::unexpected(ExchangeError::address(0x100000))},
      {"32-bit, misaligned by 2", kSend32, 0x102, std::unexpected(ExchangeError::address(0x102))},
      {"32-bit, 8-byte aligned is fine", kSend32, 0x108, 0x78000211},
      {"64-bit, largest", kSend64, 0x1FFFF8, 0x781FFFFD},
      {"64-bit, one unit past", kSend64, 0x200000, std::unexpected(ExchangeError::address(0x200000))},
      {"64-bit, misaligned by 4", kSend64, 0x104, std::unexpected(ExchangeError::address(0x104))},
      {"64-bit, the top address", kSend64, UINT32_MAX - 7, std::unexpected(ExchangeError::address(UINT32_MAX - 7))},
      {"SENDPICP, 32-bit", kPair32, 0xFFFFC, 0xF01FFFFB},
      {"SENDPICP, 64-bit", kPair64, 0x1FFFF8, 0xF01FFFFF},
      {"SENDPICP with a 64-bit control but no direction", kSilentPair, 8, 0xF000000C},
      {"SENDPICP without a send control", 0xF0000000, 8, std::unexpected(ExchangeError::address(8))},
      {"a send-off", send_off(3, 1, 0), 8, std::unexpected(ExchangeError::address(8))},
      {"a delay", delay(3), 8, std::unexpected(ExchangeError::address(8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The patch works in place, so it gets a copy and the table keeps the original for the failure
    // check.
    std::uint32_t word = c.word;
    const auto got = patch_sender_instruction(word, c.address);
    if (c.want) {
      EXPECT_EQ(got, Result<void>{});
      EXPECT_EQ(word, *c.want) << testing::Hex{word};
    } else {
      EXPECT_EQ(got, Result<void>{std::unexpected(c.want.error())});
      EXPECT_EQ(word, c.word);
    }
  }
}

// Addresses setting each bit of the field alone, and all bits below it,
// read back as written for both widths: a SEND and a pair patched one item
// apart form one group at that distance.
TEST(PatchSenderInstruction, EveryFieldBitReadsBackAsWritten) {
  for (const std::uint32_t control : {1u, 5u}) {
    const std::uint32_t unit = control == 5 ? 8 : 4;
    for (std::uint32_t bit = 0; bit < 18; ++bit) {
      // For bit 4 this gives 16 and 15 units. With 16, the SEND one unit lower has all the lower
      // bits set while the pair has just bit 4. For bit 0 the second value is 0.
      for (const std::uint32_t units : {1u << bit, (1u << bit) - 1u}) {
        const std::uint32_t address = units * unit;
        SCOPED_TRACE(::testing::Message() << "control " << control << ", address " << testing::Hex{address});
        std::vector<std::uint32_t> row{*encode_send(0, control, 0), 0xF0000000 | control, 0};
        // At zero units there is no lower address, and subtracting would wrap around. The SEND
        // then gets address 0 too, and the expected distance becomes 0.
        ASSERT_EQ(patch_sender_instruction(row[0], address - (units == 0 ? 0 : unit)), Result<void>{});
        ASSERT_EQ(patch_sender_instruction(row[1], address), Result<void>{});
        const std::uint32_t distance = units == 0 ? 0 : unit;
        // A group entry is a word index and a byte distance from the group's SEND. With control 1
        // and 4 units, the SEND is at 12 and the pair at 16, so the pair reads {1, 4}.
        EXPECT_EQ(sender_address_instruction_groups(row),
                  (Result<std::vector<AddressGroup>>{std::vector<AddressGroup>{{{0, 0}, {1, distance}}}}));
      }
    }
  }
}

TEST(PatchSenderAddress, PatchesTheFirstSendOnly) {
  // The word at index 3 has the bits of a SEND but is the pair's data. A plain scan for SEND words
  // would stop there instead of at index 5.
  const Row row{kSyncWord, delay(2), kPair32, 0x78000001, send_off(0, 1, 0), kSend32, *encode_send(0, 2, 7),
                kReturnWord};
  Row patched = row;
  ASSERT_EQ(patch_sender_address(patched, 0x40), Result<void>{});
  Row want = row;
  // 0x40 / 4 = 0x10, shifted by three to 0x80, joins control 1. The second SEND, at index 6, keeps
  // its address.
  want[5] = 0x78000081;  // the SENDPICP and its data word are stepped over
  EXPECT_EQ(patched, want);

  const struct { const char* what; Row row; std::uint32_t address; } failures[] = {
      {"no SEND", Row{kSyncWord, kPair32, 0, send_off(0, 1, 0), kReturnWord}, 0x40},
      {"a misaligned address", row, 0x42},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    Row edited = c.row;
    // Both failures name the requested address, even when the cause is a row without a SEND. The
    // row must also stay as it was.
    EXPECT_EQ(patch_sender_address(edited, c.address), address_error(c.address));
    EXPECT_EQ(edited, c.row);
  }
}

TEST(SenderAddressGroups, GroupsAndOrderingErrors) {
  using Groups = std::vector<AddressGroup>;
  const auto schedule = [](const char* message) -> Result<Groups> {
    return std::unexpected(ExchangeError::schedule(message));
  };
  // Distances are in bytes. 0x78000101 holds 0x20 units of 4, or 0x80, and kSilentPair + 0x100
  // holds 0x20 units of 8, or 0x100, so the distance is 0x80. 0xF00000F3 decodes to 0x78, below
  // its SEND at 0x80, and is refused because a distance can't be negative. In the last case,
  // taking the data word for a SEND would start a second group at address 0.
  const struct { const char* what; std::vector<std::uint32_t> row; Result<Groups> want; } cases[] = {
      {"no sends", {kSyncWord, delay(5), kReturnWord}, Groups{}},
      {"two SENDs start two groups, continuations join the last",
       {0x78000101, 0xF0000103, 0x19015000, 0x78001001, 0xF0001203, 0, 0xF8001003, 0},
       Groups{{{0, 0}, {1, 0}}, {{3, 0}, {4, 0x100}, {6, 0}}}},
      {"a pair without a send control joins no group", {0x78000101, 0xF0000000, 0}, Groups{{{0, 0}}}},
      {"a pair with only the 64-bit flag joins", {0x78000101, kSilentPair + 0x100, 0}, Groups{{{0, 0}, {1, 0x80}}}},
      {"mixed widths compare byte addresses", {0x78000105, 0xF0000203}, Groups{{{0, 0}, {1, 0}}}},
      {"SENDPICP first", {kSyncWord, kPair32, 0, kSend32}, schedule("SENDPICP precedes initial outgoing SEND")},
      {"SENDPICP below its source", {0x78000101, 0xF00000F3, 0},
       schedule("SENDPICP precedes outgoing source")},
      {"a pair's data word is not a SEND", {0x78000101, 0xF0000103, 0x78000001, 0xF0000103},
       Groups{{{0, 0}, {1, 0}, {3, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sender_address_instruction_groups(c.row), c.want);
  }
}

TEST(NormalizedAddressWords, RowsDifferingOnlyInAddressesNormalizeAlike) {
  // Sends, control pairs, SENDPIC pointers and PIC pointers at two sets of
  // addresses; formats, selections and everything else identical.
  const std::vector<std::uint32_t> first{
      kSyncWord,  0x78000101, 0xF0000103, 0x19015000, 0x70180123, 0x70140123, 0x60012345,
      0x60040002, 0xF8000103, 0x19040002, kReturnWord};
  const std::vector<std::uint32_t> second{
      kSyncWord,  0x781FFFF9, 0xF01BCDE3, 0x19000001, 0x701BFFFF, 0x70140123, 0x6003FFFF,
      0x60040002, 0xF8000F03, 0x19040002, kReturnWord};
  // What stays matters as much as what is cleared. 0x70140123 and 0x60040002 are not addresses and
  // keep their low bits. The data word 0x19040002 belongs to a format pair and also stays, while
  // the 0x19 word after the PIC pair drops to 0x19000000.
  const std::vector<std::uint32_t> want{
      kSyncWord,  0x78000001, 0xF0000003, 0x19000000, 0x70180000, 0x70140123, 0x60000000,
      0x60040002, 0xF8000003, 0x19040002, kReturnWord};
  EXPECT_EQ(normalized_exchange_address_words(first), want);
  EXPECT_EQ(normalized_exchange_address_words(second), want);
}

TEST(NormalizedAddressWords, PairsWithoutASendControlKeepTheirSource) {
  // The last pair's data word lies beyond the row.
  const std::vector<std::uint32_t> row{0xF0000100, 0x19015000, 0xF0000104, 0x19015000, 0xF0000103};
  // With no control bits the first word keeps 0x100, yet its data pointer is still cleared. Bit 2
  // alone is enough for the source to be cleared. The missing last data word is no error here,
  // unlike in patch_receiver_address.
  const std::vector<std::uint32_t> want{0xF0000100, 0x19000000, 0xF0000004, 0x19000000, 0xF0000003};
  EXPECT_EQ(normalized_exchange_address_words(row), want);
  EXPECT_EQ(normalized_exchange_address_words({}), std::vector<std::uint32_t>{});
}

TEST(PatchReceiverAddress, PatchesTheFirstPointer) {
  // The pointer field is the low 18 bits in 4-byte units, so 0xFFFFC becomes 0x3FFFF and the bits
  // above it stay: 0x61814000 turns into 0x6183FFFF. The format pair's data word 0x60014000 looks
  // like a pointer but must be passed over, so the patch lands on the identical word after it.
  const struct { const char* what; Row row; std::uint32_t address; Result<Row> want; } cases[] = {
      {"a PIC delay pointer", Row{kSyncWord, 0x64000009, 0x61814000, 0x60014000}, 0xFFFFC,
       Row{kSyncWord, 0x64000009, 0x6183FFFF, 0x60014000}},
      {"a format is no pointer", Row{kSyncWord, 0x60040001, 0x60014000}, 4, Row{kSyncWord, 0x60040001, 0x60000001}},
      {"a pair's data word", Row{kSyncWord, kPair32, 0x19015000, 0x60014000}, 0x10,
       Row{kSyncWord, kPair32, 0x19000004, 0x60014000}},
      {"a format pair is stepped over", Row{kSyncWord, kPairFormat, 0x60014000, 0x60014000}, 0x10,
       Row{kSyncWord, kPairFormat, 0x60014000, 0x60000004}},
      {"a pair at the end of the row", Row{kSyncWord, 0, 0, 0, 0, 0, 0, 0, kPair32}, 0x10,
       std::unexpected(ExchangeError::schedule("truncated SENDPICP payload"))},
      {"no pointer", Row{kSyncWord, 0x60040001, kReturnWord}, 0x10, std::unexpected(ExchangeError::address(0x10))},
      {"misaligned", Row{kSyncWord, 0x60014000}, 0x12, std::unexpected(ExchangeError::address(0x12))},
      {"too high", Row{kSyncWord, 0x60014000}, 0x100000, std::unexpected(ExchangeError::address(0x100000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Row row = c.row;
    const auto got = patch_receiver_address(row, c.address);
    if (c.want) {
      EXPECT_EQ(got, Result<void>{});
      EXPECT_EQ(row, *c.want);
    } else {
      EXPECT_EQ(got, Result<void>{std::unexpected(c.want.error())});
      // A refused address or a truncated pair must not leave a half-edited row behind.
      EXPECT_EQ(row, c.row);
    }
  }
}

TEST(OffsetPlan, InsertsDelaysAfterTheSync) {
  const Row plan_row{kSyncWord, delay(5), *encode_send(1, 1, 0), kReturnWord};
  // delay(n) lasts n + 1 cycles, so one word covers at most 0x80000 and an offset of 0x80001 needs
  // delay(0x7FFFF) and delay(0). The plan uses four of the nine words a row can hold, which leaves
  // five for delays. Zero must insert nothing, since even delay(0) costs a cycle.
  const struct { const char* what; std::uint32_t cycles; Row want; } cases[] = {
      {"zero leaves the row", 0, plan_row},
      {"one cycle", 1, Row{kSyncWord, delay(0), delay(5), *encode_send(1, 1, 0), kReturnWord}},
      {"a full plain delay", 0x80000, Row{kSyncWord, delay(0x7FFFF), delay(5), *encode_send(1, 1, 0), kReturnWord}},
      {"one past a full delay", 0x80001,
       Row{kSyncWord, delay(0x7FFFF), delay(0), delay(5), *encode_send(1, 1, 0), kReturnWord}},
      {"every free word", 5u * 0x80000,
       Row{kSyncWord, delay(0x7FFFF), delay(0x7FFFF), delay(0x7FFFF), delay(0x7FFFF), delay(0x7FFFF), delay(5),
           *encode_send(1, 1, 0), kReturnWord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Row row = plan_row;
    ASSERT_EQ(offset_plan(row, c.cycles), Result<void>{});
    EXPECT_EQ(row, c.want);
    // Checks the length apart from the exact words: whatever delays are inserted, the row must
    // grow by the requested cycles.
    EXPECT_EQ(row_cycles(row), row_cycles(plan_row) + c.cycles);
  }
}

TEST(OffsetPlan, FailuresLeaveTheRowUnchanged) {
  const Row full{kSyncWord, delay(1), delay(2), delay(3), delay(4), delay(5), delay(6), delay(7), kReturnWord};
  const Row two_free{kSyncWord, delay(1), delay(2), delay(3), delay(4), delay(5), kReturnWord};
  const auto range = [](std::uint32_t cycles, std::uint32_t maximum) -> Result<void> {
    return std::unexpected(ExchangeError::plan_offset_range(cycles, maximum));
  };
  // The reported maximum is the number of free words times 0x80000: none for the nine-word row,
  // two for the seven-word one. UINT32_MAX must be refused with the same maximum, so the size
  // check must not wrap. A sync in second place doesn't count, because the delays go in right
  // after the first word.
  const struct { const char* what; Row row; std::uint32_t cycles; Result<void> want; } cases[] = {
      {"no free word", full, 1, range(1, 0)},
      {"beyond two free words", two_free, 2u * 0x80000 + 1, range(2u * 0x80000 + 1, 2u * 0x80000)},
      {"the largest offset", two_free, UINT32_MAX, range(UINT32_MAX, 2u * 0x80000)},
      {"no sync first", Row{delay(1), kSyncWord, kReturnWord}, 1, std::unexpected(ExchangeError::schedule("plan offset entry"))},
      {"no return", Row{kSyncWord, delay(1)}, 1, std::unexpected(ExchangeError::schedule("plan offset return"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Row row = c.row;
    EXPECT_EQ(offset_plan(row, c.cycles), c.want);
    EXPECT_EQ(row, c.row);
  }
  Row row = two_free;
  // The exact maximum still fits and fills both free words, while one cycle more was refused
  // above.
  EXPECT_EQ(offset_plan(row, 2u * 0x80000), Result<void>{});
}

// Planned rows keep their relative timing when offset: both rows of a
// multicast grow by exactly the offset.
TEST(OffsetPlan, PlannedRowsGrowByTheOffset) {
  const std::vector<std::uint16_t> receivers{274, 1286};
  const auto plan = Topology::m420().multicast(0, receivers, 52, 0);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  for (const Row& original : {plan->sender, plan->receivers[0], plan->receivers[1]}) {
    Row row = original;
    ASSERT_EQ(offset_plan(row, 524358), Result<void>{});
    // 524358 = 0x80000 + 70, so the full delay comes first and delay(69) covers the remaining 70
    // cycles. Each planned row therefore needs two free words.
    EXPECT_EQ(row[1], delay(0x7FFFF));
    EXPECT_EQ(row[2], delay(69));
    EXPECT_EQ(row_cycles(row), row_cycles(original) + 524358);
  }
}

}  // namespace
}  // namespace vexil_exchange
