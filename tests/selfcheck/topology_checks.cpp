// Registered checks of tile numbering, transfer plans and plan addressing.
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// Uniqueness comes from counting: 1472 lookups that all land below 1472 and leave 1472 distinct
// set entries must hit every physical number exactly once.
TEST(lib, m420_mapping_is_a_permutation) {
  const Topology topology = Topology::m420();
  ASSERT_EQ(topology.tile_count(), 1472u);
  std::set<std::uint16_t> seen;
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    const auto physical = topology.physical(logical);
    ASSERT_TRUE(physical.has_value()) << "logical " << logical;
    EXPECT_LT(*physical, 1472u) << "logical " << logical;
    seen.insert(*physical);
  }
  EXPECT_EQ(seen.size(), 1472u);
  // A permutation check alone would also accept the identity mapping, so one concrete pair pins
  // the numbering itself.
  EXPECT_EQ(topology.physical(46), Result<std::uint16_t>{1409});
}

TEST(lib, point_to_point_primitive_encodings) {
  // In the SEND word the count sits at bit 21 as words minus one: 3 words give 2 << 21 and
  // 0x78400001. One SEND holds 64 words, so longer transfers add a second word. For 4148 words the
  // remainder is 4084, stored as 4083 = 63 * 64 + 51: the low six bits, 51, go to bit 21 and the
  // high six, 63, to bit 14, which gives 0x766FC001.
  const struct { std::uint16_t sender, receiver; std::uint32_t count; Plan want; } cases[] = {
      {0, 1286, 3,
       {{0x41800003, 0x40A00086, 0x78400001, 0x43A00000},
        {1, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000}}},
      {736, 100, 52,
       {{0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000},
        {1, 0x41800003, 0x641C0000, 0x61D80000, 0x64000640, 0x40A00038, 0x43A00000}}},
      {1286, 1471, 65,
       {{0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000},
        {1, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000}}},
      {32, 0, 4148,
       {{0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000},
        {1, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000}}},
  };
  const Topology topology = Topology::m420();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sender << " -> " << c.receiver << ", " << c.count << " words");
    EXPECT_EQ(topology.point_to_point(c.sender, c.receiver, c.count), Result<Plan>{c.want});
  }
}

TEST(lib, finalizes_point_receiver_for_direct_execution) {
  const auto plan = Topology::m420().point_to_point(274, 1286, 64);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // The plan's receiver row has its source selection at index 2 and its return word at index 6.
  // The finalized row has them at 1 and 5, so indices must not be carried over from one form to
  // the other.
  const auto row = finalize_point_receiver(plan->receiver, 9);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ((*row)[0], kSyncWord);
  EXPECT_EQ((*row)[1], 0x641C0009u);  // the source selection names physical tile 9
  EXPECT_EQ((*row)[5], kReturnWord);
}

// Receiver rows here start one word later than the point-to-point ones, with the source selection
// at index 1. Their pointer words also carry a preset address: 0x14000 words, which is byte
// 0x50000.
TEST(lib, multicast_primitive_encodings) {
  const Topology topology = Topology::m420();

  const std::vector<std::uint16_t> near{274, 1286};
  const auto short_plan = topology.multicast(0, near, 3, 0);
  ASSERT_TRUE(short_plan.has_value()) << short_plan.error();
  EXPECT_EQ(short_plan->sender[0], 0x41800003u);
  // The delay operand is 0x16 = 22, one less than the issue cycle.
  EXPECT_EQ(short_plan->sender[1], 0x40A00016u);  // the send issues at cycle 23
  EXPECT_EQ(short_plan->sender[2], 0x78400003u);  // 3 words, both directions
  ASSERT_EQ(short_plan->receivers.size(), 2u);
  EXPECT_EQ(short_plan->receivers[0][1], 0x64000000u);  // receive cycle 0, source 0
  EXPECT_EQ(short_plan->receivers[0][2], 0x64008640u);
  EXPECT_EQ(short_plan->receivers[0][3], 0x61814000u);

  const std::vector<std::uint16_t> far{100, 900};
  const auto long_plan = topology.multicast(736, far, 52, 0);
  ASSERT_TRUE(long_plan.has_value()) << long_plan.error();
  ASSERT_EQ(long_plan->receivers.size(), 2u);
  // The pointer word now comes before the 0x64000640 selection, while the 3-word plan has it
  // after. Its index depends on the transfer, so it can't be assumed fixed.
  EXPECT_EQ(long_plan->receivers[0][2], 0x61D94000u);
  EXPECT_EQ(long_plan->receivers[0][3], 0x64000640u);
}

// A multicast with one receiver must send in that receiver's direction only, not both ways as the
// two-receiver plan above does. The fixed seed makes each failing case repeatable.
TEST(lib, single_receiver_uses_the_directional_route_for_every_payload_instruction) {
  constexpr std::uint64_t kSeed = 0x726F7574696E67;
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  for (int index = 0; index < 128; ++index) {
    const auto sender = static_cast<std::uint16_t>(rng.below(1472));
    auto receiver = static_cast<std::uint16_t>(rng.below(1471));
    // Drawing from one value fewer and stepping over the sender keeps all other tiles equally
    // likely: with sender 5, a draw of 4 stays 4 and a draw of 5 becomes 6.
    if (receiver >= sender) ++receiver;  // distinct from the sender
    // 65 is the smallest count that doesn't fit one SEND, so each case has a second payload
    // instruction to check.
    const auto count = static_cast<std::uint32_t>(rng.between(65, kMaxTransferWords));
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << " case " << index << ": " << sender << " -> "
                                      << receiver << ", " << count << " words");

    const std::uint16_t receivers[] = {receiver};
    const auto plan = topology.multicast(sender, receivers, count, 0);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Direction is worked out from physical numbers, so both logical ids are mapped first.
    const std::int32_t want = direction(*topology.physical(sender), *topology.physical(receiver));
    int payload_words = 0;
    for (std::uint32_t word : plan->sender) {
      // Both payload forms, 0x78... and 0x70..., have 7 in the top four bits; sync, delay and
      // return words start with 4 and are skipped.
      if ((word >> 28) != 0x7) continue;
      ++payload_words;
      EXPECT_EQ(static_cast<std::int32_t>(word % 8u), want) << testing::Hex{word};
    }
    // Without this count, a plan with no payload words would pass the loop unchecked.
    EXPECT_EQ(payload_words, 2);
  }
}

TEST(lib, normalizes_all_sender_address_fields) {
  // The address is in words and sits at bit 3: 106568 << 3 = 0xD0240. Adding 1 << 21 for two words
  // and direction 3 gives 0x782D0243.
  const auto send = encode_send(1, 3, 106568);
  ASSERT_TRUE(send.has_value());
  const std::vector<std::uint32_t> row{kSyncWord, *send, 0xF0ED0253, 0x19015000, kReturnWord};
  ASSERT_EQ(*send, 0x782D0243u);
  // Only the source addresses of the SEND and the SENDPICP, and the receive
  // pointer the pair's data word carries, are cleared.
  const std::vector<std::uint32_t> want{kSyncWord, 0x78200003, 0xF0E00003, 0x19000000, kReturnWord};
  EXPECT_EQ(normalized_exchange_address_words(row), want);
}

TEST(lib, restart_relocation_uses_encoded_addresses_for_both_send_widths) {
  // The SEND reads from byte 0x50000 and the SENDPICP continues at 0x50050,
  // in 4-byte units for send control 3 and in 8-byte units for 7.
  const struct { std::uint32_t control; Row row, relocated; } cases[] = {
      {3, {0x782A0003, 0xF02A00A3, 0x19015000}, {0x782A0203, 0xF02A02A3, 0x19015000}},
      {7, {0x78250007, 0xF0250057, 0x19015000}, {0x78250107, 0xF0250157, 0x19015000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "send control " << c.control);
    // One group holds both instructions: positions in the row, each with its byte offset from the
    // first, where 80 is 0x50. The data word at position 2 has no source address and stays out.
    const std::vector<AddressGroup> want{{{0, 0}, {1, 80}}};
    const auto groups = sender_address_instruction_groups(c.row);
    ASSERT_EQ(groups, Result<std::vector<AddressGroup>>{want});

    // One copy is patched with the address it already has and must come back unchanged; the other
    // moves by 0x100 bytes. That adds 0x40 << 3 = 0x200 to each field in 4-byte units, but 0x20 <<
    // 3 = 0x100 in 8-byte units.
    Row same = c.row;
    Row moved = c.row;
    for (const AddressGroupEntry& entry : want[0]) {
      ASSERT_EQ(patch_sender_instruction(same[entry.position], 0x50000 + entry.byte_offset), Result<void>{});
      ASSERT_EQ(patch_sender_instruction(moved[entry.position], 0x50100 + entry.byte_offset), Result<void>{});
    }
    EXPECT_EQ(same, c.row);
    EXPECT_EQ(moved, c.relocated);
    // Offsets are relative to the group's start, so moving the whole group leaves them as they
    // were.
    EXPECT_EQ(sender_address_instruction_groups(moved), Result<std::vector<AddressGroup>>{want});
  }
}

TEST(lib, validates_limits_and_patches_addresses) {
  const Topology topology = Topology::m420();
  EXPECT_EQ(topology.point_to_point(0, 1, 0), Result<Plan>{std::unexpected(ExchangeError::count(0))});

  const std::vector<std::uint16_t> repeated{1, 1};
  EXPECT_EQ(topology.multicast(0, repeated, 1, 0), Result<MulticastPlan>{std::unexpected(ExchangeError::receiver_set())});

  const std::vector<std::uint16_t> one{274};
  auto plan = topology.multicast(0, one, 65, 0);
  ASSERT_TRUE(plan.has_value()) << plan.error();

  // The SEND's word address field takes 335936 / 4 = 83984.
  ASSERT_EQ(patch_sender_address(plan->sender, 335936), Result<void>{});
  // 83984 << 3 = 0xA4080, added to the 64-word count field and direction 1, which the patch must
  // keep.
  EXPECT_EQ(plan->sender[2], 0x7FEA4081u);
  // The PIC pointer takes 340096 / 4 = 85024, then 0x8F000 / 4 = 0x23C00.
  Row& receiver = plan->receivers[0];
  ASSERT_EQ(patch_receiver_address(receiver, 340096), Result<void>{});
  EXPECT_EQ(receiver[2], 0x61994C20u);
  // Patching the same row twice shows that the old address is replaced: merging the bits would
  // leave 0x14C20 | 0x23C00 = 0x37C20.
  ASSERT_EQ(patch_receiver_address(receiver, 0x8F000), Result<void>{});
  EXPECT_EQ(receiver[2], 0x619A3C00u);
  // A rejected address must leave the row untouched, so a copy is kept for comparison.
  const Row before = receiver;
  EXPECT_EQ(patch_receiver_address(receiver, 0x100000), Result<void>{std::unexpected(ExchangeError::address(0x100000))});
  EXPECT_EQ(receiver, before);
}

}  // namespace
}  // namespace vexil_exchange
