// Topology and transfer plans: tile numbering, route timing, point-to-point, multicast and paired plans, and plan addressing (cycles, word addresses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {

// The tile map: logical tile numbers (the caller's names) to physical tile
// numbers (row in bits 6-10, column in bits 2-5, lane in bits 0-1). Built
// once, then only read; every lookup is an index into a table.
class Topology {
 public:
  // The 1472-tile m420 board.
  [[nodiscard]] static Topology m420();

  // A topology over `logical_to_physical` (indexed by logical tile). Entries
  // must be distinct (else DuplicateTile) and at most 65536 of them, so that
  // every index is a 16-bit logical number (else Schedule("topology tile count")).
  [[nodiscard]] static Result<Topology> from_table(std::vector<std::uint16_t> logical_to_physical);

  [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical_.size(); }

  // Physical number of `logical`, or Tile(logical) when it is not on the board.
  [[nodiscard]] Result<std::uint16_t> physical(std::uint16_t logical) const;

  // Logical number of the other tile of `logical`'s pair (physical numbers
  // differing in bit 1), or Tile(logical) when `logical` is unknown or has no
  // partner on the board.
  [[nodiscard]] Result<std::uint16_t> paired_logical(std::uint16_t logical) const;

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
