// What sets a phase's lower bound: the term of the bound that reaches it
// first, and the tile and transfers it weighs (logical tiles, input indices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil_exchange {

// The terms of the lower bound, in the order they are weighed; the bound
// names the first that reaches its value.
enum class LowerBoundTerm : std::uint8_t {
  // The phase has no transfers.
  None = 0,
  // One transfer alone, from its offset to its horizon.
  Transfer = 1,
  // One tile's incoming payloads, stored one at a time.
  IncomingPayloads = 2,
  // One tile's incoming source selections, one at a time.
  SourceSelections = 3,
  // One tile's outgoing path: its sends and the holds of transfers that
  // reserve it, one at a time.
  OutgoingPath = 4,
  // Two transfers that share tiles, at every offset difference those tiles
  // admit.
  Pair = 5,
  // Every transfer of a small phase in turn, each at least its gap after the
  // one before.
  Sequence = 6,
  // The receives of one tile in turn, each with the gap it needs behind the
  // one before on every tile the two share.
  TileReceives = 7,
  // The sends and holds of one tile's outgoing path in turn, likewise.
  TileOutgoing = 8,
  // A set of transfers that exclude one another two by two across tiles,
  // in turn.
  ExcludingSet = 9,
  // The windows of offsets: at one cycle less, the terms together leave
  // some transfer no offset.
  Windows = 10,
};

// The word the tool, the report and the bindings use for `term`
// ("incoming_payloads").
[[nodiscard]] std::string_view to_string(LowerBoundTerm term) noexcept;

// What sets the bound: its term, the tile of a term of one tile, and the
// transfers the term weighs, ascending (every transfer of the tile's
// resource for a term of one tile; none for the windows, which weigh them
// all).
struct LowerBoundReason {
  LowerBoundTerm term = LowerBoundTerm::None;
  std::optional<std::uint16_t> tile;
  std::vector<std::uint32_t> transfers;

  friend bool operator==(const LowerBoundReason&, const LowerBoundReason&) = default;
};

// A phase's lower bound and what sets it (explain_lower_bound).
struct ExplainedLowerBound {
  std::uint32_t cycles = 0;
  LowerBoundReason reason;

  friend bool operator==(const ExplainedLowerBound&, const ExplainedLowerBound&) = default;
};

// One line: `the incoming payloads of tile 370, one at a time (9 receives)`,
// `transfers 3 and 7, which share tiles`, `12 transfers that exclude one
// another two by two: 1, 4, 9, ...`.
[[nodiscard]] std::string to_string(const LowerBoundReason& reason);

}  // namespace vexil_exchange
