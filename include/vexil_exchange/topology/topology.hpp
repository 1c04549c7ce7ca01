// Topology: tile numbering and the logical-to-physical tile map, route timing
// between physical tiles, and the planners of the map's transfers, whose plans
// are in plans.hpp (cycles, physical and logical tile numbers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// The plans the planners below return (plans.hpp).
struct Plan;
struct MulticastPlan;

// Physical tile numbers use bits 0-10 (row, column, lane); keeping them
// below this bound keeps every row timing field and source selection in range.
inline constexpr std::uint32_t kPhysicalTileLimit = 2048;

// The grid the physical numbering names: rows of columns of lanes.
inline constexpr std::uint32_t kTileRows = 32;
inline constexpr std::uint32_t kTileColumns = 16;
inline constexpr std::uint32_t kTileLanes = 4;

// Where a physical tile sits on the chip: its row (0-31; 0-22 on m420), its
// column (0-15; 8-15 form the row's second half) and its lane in the column
// (0-3; the two tiles of a pair differ in lane bit 1).
struct TilePosition {
  std::uint16_t row = 0;
  std::uint8_t column = 0;
  std::uint8_t lane = 0;

  friend constexpr bool operator==(const TilePosition&, const TilePosition&) = default;
};

// The position of `physical`, read from its bits 0-10 (higher bits ignored).
[[nodiscard]] TilePosition tile_position(std::uint16_t physical) noexcept;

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

  // The number of tiles; like tile numbers, 16-bit (at most kPhysicalTileLimit).
  [[nodiscard]] std::uint16_t tile_count() const noexcept {
    return static_cast<std::uint16_t>(logical_to_physical_.size());
  }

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

}  // namespace vexil_exchange
