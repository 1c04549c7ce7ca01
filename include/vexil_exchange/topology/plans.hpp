// Transfer plans: the instruction rows of point-to-point, multicast and paired
// transfers, the row building blocks the planners share, and plan addressing
// (cycles, word and byte addresses). The planners are Topology's (topology.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// A point-to-point transfer: the source tile's row and the destination
// tile's row. The receiver row leads with a patch index (see
// finalize_point_receiver) ahead of its sync word.
struct Plan {
  Row sender{};
  Row receiver{};
  friend bool operator==(const Plan&, const Plan&) = default;
};

// A multicast: one sender row and one receiver row per receiver, in the order
// of the receiver list given to the planner.
struct MulticastPlan {
  Row sender{};
  std::vector<Row> receivers;

  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

// Structural text forms, words in hex: `[0x41800003, ...]`,
// `Plan { sender: [...], receiver: [...] }`, `MulticastPlan { sender: [...], receivers: [[...], ...] }`.
std::ostream& operator<<(std::ostream& out, const Plan& plan);
std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);

// Row building blocks shared by the planners.

// The sender row: sync; a plain delay of `sender_delay` + 1 cycles unless
// `sender_delay` is -1; a SEND of up to 64 words from base word 0; a send-off
// of the rest; a closing delay that makes short rows last 6 cycles; return.
// Requires count >= 1 and sender_delay >= -1. Fails only as the SEND encoder
// does (a `direction` above 7).
[[nodiscard]] Result<Row> primitive_sender_row(std::uint32_t count, std::uint32_t direction,
                                               std::int32_t sender_delay);

// The four closing words of an ordinary receive: the pointer write (PIC
// `address`, a word address), the teardown to the neutral mux selection,
// the drain delay and the return. `receiver_phase` is 2 x (receiver row).
// Requires 1 <= count <= kMaxTransferWords and receiver_phase <= 76.
[[nodiscard]] std::array<std::uint32_t, 4> ordinary_receiver_tail(std::uint32_t count, std::uint32_t receiver_phase,
                                                                  std::uint32_t address) noexcept;

// Writes `send_control` (1 to 7; bit 2 marks 64-bit items) into bits 0-2 of
// every payload send of `row`. Schedule("send control") for a control outside
// 1..7, Schedule("sender payload") for a row without a payload send; the row
// is unchanged on failure.
[[nodiscard]] Result<void> set_sender_control(Row& row, std::uint8_t send_control);

// The receiver row of a point-to-point plan made directly executable: the
// patch index dropped and `source_physical` written into the source
// selection it names. Schedule("point receiver patch index") for an index
// of 8 or more or a source number of 8192 or more.
[[nodiscard]] Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical);

// Plan addressing: binding rows to memory (byte addresses) and moving them in
// time (cycles). Every edit leaves the row unchanged on failure.

// One instruction of an address group: its position in the row and the byte
// offset of its encoded address from the group's SEND.
struct AddressGroupEntry {
  std::size_t position = 0;
  std::uint32_t byte_offset = 0;
  friend bool operator==(const AddressGroupEntry&, const AddressGroupEntry&) = default;
};
// A SEND and the SENDPICP words that continue sending from its memory.
using AddressGroup = std::vector<AddressGroupEntry>;

// Points a SEND, or a SENDPICP first word with a send control, at
// `byte_address` (4-byte units for 32-bit items, 8-byte units for 64-bit
// items). Address(byte_address) for any other word, a misaligned address or
// one beyond the 18-bit field.
[[nodiscard]] Result<void> patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address);

// Patches the row's first SEND; Address(byte_address) when there is none.
[[nodiscard]] Result<void> patch_sender_address(Row& row, std::uint32_t byte_address);

// The row's sends grouped by the memory they read: each SEND starts a group,
// each following SENDPICP with a send control joins the last one.
[[nodiscard]] Result<std::vector<AddressGroup>> sender_address_instruction_groups(
    std::span<const std::uint32_t> row);

// A copy of `row` with every send source and receive pointer cleared, so
// that rows differing only in addresses compare equal.
[[nodiscard]] std::vector<std::uint32_t> normalized_exchange_address_words(std::span<const std::uint32_t> row);

// Writes the word address of `byte_address` into the row's first receive
// pointer. Address(byte_address) for an address that is misaligned or
// 0x100000 or more, or a row without a pointer.
[[nodiscard]] Result<void> patch_receiver_address(Row& row, std::uint32_t byte_address);

// Makes the row start `cycles` cycles later after its sync, by inserting
// plain delays into the free words after the return. PlanOffsetRange when
// the free words cannot hold the delays.
[[nodiscard]] Result<void> offset_plan(Row& row, std::uint32_t cycles);

}  // namespace vexil_exchange
