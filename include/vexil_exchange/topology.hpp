// Topology and transfer plans: tile numbering, route timing, point-to-point, multicast and paired plans, and plan addressing (cycles, word addresses).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange {

struct PreparedTransfer;  // builder.hpp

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

  // The plan read once at offset 0 for the phase builder (builder.hpp): the
  // sender row's payload timing and each receiver row's timing. The result
  // refers to this plan, so a temporary plan cannot be prepared.
  [[nodiscard]] Result<PreparedTransfer> prepare() const&;
  void prepare() const&& = delete;
  // The same, recording the tiles the plan was made for, so that the builder
  // refuses the prepared transfer for any other source or receivers.
  // Schedule("receiver row count") when `receivers` and the receiver rows
  // differ in number.
  [[nodiscard]] Result<PreparedTransfer> prepare(std::uint16_t source,
                                                 std::span<const std::uint16_t> receivers) const&;
  void prepare(std::uint16_t, std::span<const std::uint16_t>) const&& = delete;

  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

// Structural text forms, words in hex: `[0x41800003, ...]`,
// `Plan { sender: [...], receiver: [...] }`, `MulticastPlan { sender: [...], receivers: [[...], ...] }`.
std::ostream& operator<<(std::ostream& out, const Plan& plan);
std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);

// Physical tile numbers use bits 0-10 (row, column, lane); keeping them
// below this bound keeps every row timing field and source selection in range.
inline constexpr std::uint32_t kPhysicalTileLimit = 2048;

// The tile map: logical tile numbers (the caller's names) to physical tile
// numbers (row in bits 6-10, column in bits 2-5, lane in bits 0-1). Built
// once, then only read; every lookup is an index into a table.
class Topology {
 public:
  // The 1472-tile m420 board.
  [[nodiscard]] static Topology m420();

  // A topology over `logical_to_physical` (indexed by logical tile). Entries
  // must be below kPhysicalTileLimit and must not be 0x640 or 0x642, whose
  // source selection (ordinary, or paired with the pair bit flipped) would
  // read as the neutral selection kNeutralSelection (else Tile(entry)), and
  // distinct (else DuplicateTile); so there are fewer than kPhysicalTileLimit
  // tiles and every index is a 16-bit logical number.
  [[nodiscard]] static Result<Topology> from_table(std::vector<std::uint16_t> logical_to_physical);

  [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical_.size(); }

  // Physical number of `logical`, or Tile(logical) when it is not on the board.
  [[nodiscard]] Result<std::uint16_t> physical(std::uint16_t logical) const;

  // Logical number of the other tile of `logical`'s pair (physical numbers
  // differing in bit 1), or Tile(logical) when `logical` is unknown or has no
  // partner on the board.
  [[nodiscard]] Result<std::uint16_t> paired_logical(std::uint16_t logical) const;

  // Plans `count` words from `sender_logical` to `receiver_logical`: the
  // sender's send reaches the receiver's mux at cycle 112 of the rows. Errors,
  // in this order: Count, DuplicateTile (a tile sending to itself), Tile
  // (sender first), Schedule("sender delay").
  [[nodiscard]] Result<Plan> point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                            std::uint32_t count) const;

  // Plans one send of `count` words to every tile of `receivers` (the sender
  // may be among them), delayed by `schedule_offset` cycles. Errors, in this
  // order: Count, Tile(sender_logical), ReceiverSet (empty, only the sender,
  // a repeated or unknown receiver), Schedule("multicast start cycle"),
  // Schedule("multicast receive cycle").
  [[nodiscard]] Result<MulticastPlan> multicast(std::uint16_t sender_logical,
                                                std::span<const std::uint16_t> receivers, std::uint32_t count,
                                                std::uint32_t schedule_offset) const;

  // Plans `count` 64-bit items from `sender_logical` to whole receiver pairs:
  // the sender row of a multicast with every payload send marked for 64-bit
  // items, and one paired receiver row per receiver, in list order. Errors,
  // in this order: Count, ReceiverSet (an empty or odd-length list, a
  // repeated or unknown tile, a tile whose pair partner is missing from the
  // list or from the board), the errors of `multicast` and of
  // `paired_receiver_row`.
  [[nodiscard]] Result<MulticastPlan> paired_multicast(std::uint16_t sender_logical,
                                                       std::span<const std::uint16_t> receivers,
                                                       std::uint32_t count) const;

  // The paired receiver row of `receiver_logical` for `count` items from
  // `sender_logical`, where `minimum_double_mux` is the smallest
  // paired_time_to_mux from the sender over every receiver of the transfer.
  // Both tiles of a pair start the paired format (at the source selection
  // plus 51 + 2 x the receiver's row), set the pointer 2 cycles later and end
  // the format `count` cycles after its start; the early tile of the pair
  // also selects the paired source (so that the earliest receiver of the
  // transfer selects at cycle 1) and tears it down `count` cycles later.
  // Errors: Tile (sender first), Schedule("paired source timing") for a
  // source selection before cycle 0, ("paired receive coincident controls")
  // for two controls on one cycle, ("paired receive horizon overflow"),
  // ("paired receive row capacity") for a row longer than nine words, and the
  // errors of the receive event emitter.
  [[nodiscard]] Result<Row> paired_receiver_row(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                                std::uint32_t count, std::int32_t minimum_double_mux) const;

  // True when the sender's data reaches `receiver_logical`'s mux strictly
  // before it reaches the mux of the other tile of its pair; a tie makes
  // neither tile early. Tile(receiver_logical), then Tile(sender_logical),
  // for an unknown tile.
  [[nodiscard]] Result<bool> paired_receiver_is_early(std::uint16_t receiver_logical,
                                                      std::uint16_t sender_logical) const;

  [[nodiscard]] const std::vector<std::uint16_t>& logical_to_physical() const noexcept {
    return logical_to_physical_;
  }

  friend bool operator==(const Topology& a, const Topology& b) noexcept {
    return a.logical_to_physical_ == b.logical_to_physical_;
  }

 private:
  explicit Topology(std::vector<std::uint16_t> logical_to_physical);

  std::vector<std::uint16_t> logical_to_physical_;
  // Inverse of the table, indexed by physical number up to the largest one;
  // kNoLogical where no logical tile maps.
  static constexpr std::uint32_t kNoLogical = UINT32_MAX;
  std::vector<std::uint32_t> physical_to_logical_;
};

// The m420 map for logical tiles 0 to 1471: blocks of 23 tile pairs run down
// the rows (even blocks) or up them (odd blocks).
[[nodiscard]] std::uint16_t m420_logical_to_physical(std::uint16_t logical) noexcept;

// Route timing between two physical tiles. Results are signed 32-bit; times
// are cycles relative to a fixed reference.

// The largest number of 32-bit words one transfer may move.
inline constexpr std::uint32_t kMaxTransferWords = 4148;

// Count(count) unless 1 <= count <= kMaxTransferWords.
[[nodiscard]] Result<void> validate_count(std::uint32_t count);

// Signed horizontal displacement of the route; never 0.
[[nodiscard]] std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept;

// Direction the sender drives: 2 for a displacement <= 0, else 1.
[[nodiscard]] std::int32_t direction(std::uint32_t source, std::uint32_t destination) noexcept;

// Latency from the sender to the receiver's incoming multiplexer.
[[nodiscard]] std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept;

// The later arrival at either tile of the destination's pair.
[[nodiscard]] std::int32_t paired_time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept;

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
