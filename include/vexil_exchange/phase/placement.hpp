// Phase placement: whole exchange phases described once per transfer, placed in the given or an optimised order, finished, and measured against a lower bound (cycles, logical tiles, byte addresses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/lower_bound_reason.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/tile_memory.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// One transfer of a phase, stated once: who sends, who receives, how much,
// and where the data lives. Tiles are logical numbers; addresses are byte
// addresses on the source (send) and on each receiver (receive).
struct PhaseTransfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers;
  // Words to move; 64-bit items for a paired transfer.
  std::uint32_t words = 0;
  // A paired 64-bit transfer to whole receiver pairs.
  bool paired = false;
  // Tiles whose outgoing path is held while the source sends. Absent: the
  // source's pair partner for a paired transfer, none otherwise.
  std::optional<std::vector<std::uint16_t>> reserved;
  std::uint32_t send_address = 0;
  // One per receiver, in receiver order.
  std::vector<std::uint32_t> receive_addresses;

  friend bool operator==(const PhaseTransfer&, const PhaseTransfer&) = default;
};

// The bytes `transfer` reads on its source and stores on each receiver: 4 a
// word, 8 an item of a paired transfer.
[[nodiscard]] constexpr std::uint64_t transfer_region_bytes(const PhaseTransfer& transfer) noexcept {
  return std::uint64_t{transfer.words} * (transfer.paired ? 8U : 4U);
}

// A write of register `register_number` to `tile`'s outgoing base, placed
// after the transfer with input index `after_transfer`. In any placement
// order it stays between the same sends of its tile: the tile's transfers up
// to `after_transfer` send before it, the later ones after it.
struct BaseSwitch {
  std::uint32_t after_transfer = 0;
  std::uint16_t tile = 0;
  std::uint8_t register_number = 0;

  friend bool operator==(const BaseSwitch&, const BaseSwitch&) = default;
};

// A transfer planned and bound to its addresses, with its reserved tiles
// resolved.
struct PlannedPhaseTransfer {
  MulticastPlan plan;
  std::vector<std::uint16_t> reserved;

  friend bool operator==(const PlannedPhaseTransfer&, const PlannedPhaseTransfer&) = default;
};

// The reserved tiles of `transfer`: those it lists, else the source's pair
// partner for a paired transfer (Tile(source) when it has none), else none.
// Listed tiles are tiles of the board (else Tile), other than the source and
// each named once (else DuplicateTile); a receiver may be one of them, its
// outgoing path then held as well.
[[nodiscard]] Result<std::vector<std::uint16_t>> resolved_reserved_tiles(const Topology& topology,
                                                                         const PhaseTransfer& transfer);

// Plans `transfer` (a paired multicast when `paired`, else a multicast) and
// patches its send address into the sender row and each receive address
// into its receiver row. Errors: Schedule("receive address count") when the
// addresses and receivers differ in number, the planners' errors, the
// address patching errors, and those of resolved_reserved_tiles.
[[nodiscard]] Result<PlannedPhaseTransfer> plan_phase_transfer(const Topology& topology,
                                                               const PhaseTransfer& transfer);

// Where a phase failed: a transfer or a base switch (by input index), or a
// tile while the phase was finished.
enum class PhaseErrorSite : std::uint8_t {
  Transfer = 0,
  BaseSwitch = 1,
  Tile = 2,
};

// How a transfer's memory region would corrupt data on its tile.
enum class MemoryConflictKind : std::uint8_t {
  // No conflict: the error is not about memory.
  None = 0,
  // The region runs past the end of tile memory (and of the field that
  // addresses it: the receive pointer wraps there).
  PastMemoryEnd = 1,
  // Two receives store into the same bytes; the later store wins.
  ReceiveOverReceive = 2,
  // A receive stores into bytes a send of the same tile reads (the
  // transfer's own send for a loopback); the send may read the new data.
  ReceiveOverSend = 3,
};

// The region of transfer `PhaseError::index` that conflicts on `tile`: the
// bytes [first, end) in question (the whole region for PastMemoryEnd, the
// shared bytes otherwise), and `other`, the transfer whose receive
// (ReceiveOverReceive) or send (ReceiveOverSend) region it meets. For
// PastMemoryEnd, `other` is the transfer itself and `send` tells whether its
// send region or a receive region passes the end.
struct MemoryConflict {
  MemoryConflictKind kind = MemoryConflictKind::None;
  std::uint16_t tile = 0;
  std::uint32_t first = 0;
  std::uint64_t end = 0;
  std::size_t other = 0;
  bool send = false;

  friend bool operator==(const MemoryConflict&, const MemoryConflict&) = default;
};

// A library error and where it happened, with what it says of the
// caller's transfer or base switch in the caller's terms: the field
// ("receivers[0]", "send_address"), its value as a phase file writes it
// ("0x40002"; empty where the rule names it) and the rule broken. place_phase
// and phase_lower_bound fill the three; `field` stays empty for an error
// that no one field explains, and a transfer's `rule` then says whether it
// cannot be planned or cannot be placed. Reads `transfer 1: receivers[0]:
// tile 1472 is not on the board (0 to 1471)`, `transfer 0: send_address
// 0x40002: not an address a send can start from (...)`, `transfer 0: cannot
// be planned: Schedule("paired receive coincident controls")`, or elsewhere
// the structural form: `tile 12: Schedule("setzi operand")`. Equality
// compares the site, the index, the structural error and the memory
// conflict; the text follows from them.
// A memory conflict (error Schedule("region past tile memory end"),
// "overlapping receive regions" or "receive region overlaps send region")
// carries `memory` (of kind None for every other error) and reads
// `transfer 1: receives into 0x60040 to 0x6007f on tile 20, where transfer 0
// also receives`.
struct PhaseError {
  PhaseError() = default;
  PhaseError(PhaseErrorSite at, std::size_t at_index, ExchangeError library_error, MemoryConflict conflict = {})
      : site(at), index(at_index), error(library_error), memory(conflict) {}

  PhaseErrorSite site = PhaseErrorSite::Transfer;
  std::size_t index = 0;
  ExchangeError error = ExchangeError::validation_budget_exceeded();
  MemoryConflict memory = {};
  std::string field;
  std::string value;
  std::string rule;

  friend bool operator==(const PhaseError& a, const PhaseError& b) {
    return a.site == b.site && a.index == b.index && a.error == b.error && a.memory == b.memory;
  }
};
// The text after the site: "receivers[0]: tile 1472 is not on the board (0
// to 1471)", or the structural form of `error.error` when no field is named.
[[nodiscard]] std::string phase_error_detail(const PhaseError& error);
// The site and the detail: "transfer 1: receivers[0]: ...".
[[nodiscard]] std::string to_string(const PhaseError& error);
std::ostream& operator<<(std::ostream& out, const PhaseError& error);

template <class T>
using PhaseResult = std::expected<T, PhaseError>;

// The order in which transfers are placed.
enum class PlacementOrder : std::uint8_t {
  // Input order, each transfer at its earliest offset.
  Given = 0,
  // An order chosen for a short phase; never longer than the given order.
  Optimised = 1,
};

// The order named `name`: "given" or "optimised"; nothing for any other
// name. Every front end reads orders by this one rule.
[[nodiscard]] std::optional<PlacementOrder> placement_order_named(std::string_view name);

// The threads a placement uses when the caller asks for one per processor:
// the processors the system reports, at least 1.
[[nodiscard]] std::uint32_t default_placement_threads();

// The effort of the optimised order when the caller names none.
inline constexpr std::uint32_t kDefaultPlacementEffort = 4;

struct PlacementOptions {
  PlacementOrder order = PlacementOrder::Optimised;
  // How hard the optimised order searches: the number of improvement rounds
  // beyond the three first orders, each a perturbed order and, for phases of
  // up to 2048 transfers, an order that lets the transfers with slack wait
  // and tries that re-place the transfers around what ends the phase; for
  // phases of 7 to 64 transfers, more tries of the search of their orders
  // (docs/placement.md). Ignored for the given order.
  std::uint32_t effort = kDefaultPlacementEffort;
  // Seed of the perturbations and tries. The result depends on the input,
  // the seed and the effort only, never on `threads`.
  std::uint64_t seed = 0;
  // Threads the optimised order may use (0 and 1: the caller's only).
  std::uint32_t threads = 1;
  // Schedule entries the validated offset searches of the final placement
  // may encode; once spent, the remaining transfers are placed by the timing
  // rules alone and encoded at the end. Absent: no limit.
  std::optional<std::uint64_t> validation_budget;
  // Place every transfer by the timing rules alone (no trial encodings);
  // the tiles are encoded and validated at the end.
  bool deferred = false;
  // Skip the overlap rules of check_memory_regions: receives may then store
  // into bytes another receive of the tile stores into, or a send of the
  // tile reads. The programs still run, but which word a tile holds at the
  // end, and which words such a send carries, then depend on the cycles the
  // stores land on; the caller answers for that. A region past the end of
  // tile memory is refused all the same.
  bool allow_memory_overlap = false;
  // Hears `done` of `total` steps as the placement goes: 0 first, then
  // rising to `total`, on any number of threads; called on the caller's
  // thread. For the given order a step is a transfer placed; the optimised
  // order gives 16 steps to each piece of its work (placing the given order,
  // each list schedule and improvement round, each search of orders, and
  // finishing the chosen order), spread over the transfers it places.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// A transfer as placed: its schedule offset and its timing there.
struct PlacedTransfer {
  std::uint32_t offset = 0;
  PhaseTransferTiming timing;
  // Placed by the validated search (true) or by the timing rules alone,
  // because `deferred` was asked for or the validation budget was spent.
  bool validated = true;

  friend bool operator==(const PlacedTransfer&, const PlacedTransfer&) = default;
};

// A finished, validated tile program.
struct PhaseTileProgram {
  std::uint16_t tile = 0;      // logical
  std::uint16_t physical = 0;
  std::uint32_t event_cycles = 0;
  std::vector<std::uint32_t> program;

  friend bool operator==(const PhaseTileProgram&, const PhaseTileProgram&) = default;
};

// A placed and finished phase.
struct PlacedPhase {
  // The phase length: the largest tile event horizon.
  std::uint32_t event_cycles = 0;
  // The tiles with programs, in tile order.
  std::vector<PhaseTileProgram> tiles;
  // Every transfer's offset and timing, by input index.
  std::vector<PlacedTransfer> transfers;
  // Input indices in the order they were placed. Appending the transfers in
  // this order at their offsets to a builder that allows receive gaps
  // (PhaseProgramBuilder::with_receive_gaps) rebuilds the programs: the
  // optimised order places a receive into a gap its tile left earlier when
  // that is sooner. A paired transfer placed in two parts
  // (docs/phase-format.md) is listed once, where its first part went, and
  // its PlacedTransfer spans both parts; such a phase is not rebuilt so.
  std::vector<std::uint32_t> order;
  // No placement of these transfers is shorter (phase_lower_bound), and
  // what sets that length (explain_lower_bound).
  std::uint32_t lower_bound = 0;
  LowerBoundReason lower_bound_reason;
  // The length of the given order, when the optimised order was asked for.
  std::optional<std::uint32_t> given_event_cycles;
  // Every base switch's effective cycle on its tile (the new base holds from
  // it on; the write issues 13 cycles before), by input index.
  std::vector<std::uint32_t> base_switch_cycles;

  friend bool operator==(const PlacedPhase&, const PlacedPhase&) = default;
};

// Plans every transfer, places them in the order `options` asks for, each at
// its earliest offset (in the optimised order, receives also go into gaps
// left before a tile's last receive), applies the base switches, and
// finishes the phase:
// every tile program is encoded and validated. Errors name the transfer or
// base switch (input index), or the tile whose program failed to finish; a
// base switch after a transfer index outside the phase is
// Schedule("base switch transfer index"), one on a tile that is the source
// of no transfer Schedule("base switch without send").
[[nodiscard]] PhaseResult<PlacedPhase> place_phase(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                                   std::span<const BaseSwitch> base_switches,
                                                   const PlacementOptions& options = {});

// Checks every memory region of the phase before anything is placed: a
// transfer sends from [send_address, send_address + words x unit) on its
// source and receives into [receive address, + words x unit) on each
// receiver, the unit being 8 bytes for a paired transfer and 4 otherwise.
// Refused, as a PhaseError naming the transfer and carrying a
// MemoryConflict: a region past kTileMemoryEnd; unless
// `allow_memory_overlap`, two receive regions of one tile that share a byte,
// and a receive region that shares a byte with a send region of its tile
// (the transfer's own send included). Regions that touch without sharing a
// byte are fine. Of several conflicts one is reported, always the same one
// for the same transfers. Receive addresses are taken one per
// receiver; a transfer whose addresses do not match its receivers is left
// to the planner.
[[nodiscard]] PhaseResult<void> check_memory_regions(std::span<const PhaseTransfer> transfers,
                                                     bool allow_memory_overlap = false);

// A length no placement that place_phase makes of `transfers` can beat, in
// any order (docs/placement.md). A transfer's timing relative to its offset
// does not depend on where it is placed, and each tile stores one incoming
// payload and sends one outgoing payload at a time, so a phase lasts at
// least: over the receives of any one tile, the smallest lead from offset to
// payload start, plus every payload's length, plus the smallest tail from
// payload end to horizon; the same over the sends of any one tile; the
// horizon of any single transfer relative to its offset; and what two
// transfers that share tiles, a short sequence of them, all those of one
// tile's receives or outgoing path, or a set of transfers that exclude one
// another two by two across tiles, taken in turn, need apart; and the least
// length for which all of these together leave every transfer a window of
// offsets. Transfers appended at explicit offsets through the builder may ignore a
// reserved tile's hold and the order of a tile's receives, and beat it.
[[nodiscard]] PhaseResult<std::uint32_t> phase_lower_bound(const Topology& topology,
                                                           std::span<const PhaseTransfer> transfers);

// phase_lower_bound, with what sets it: the first of the bound's terms, in
// the order of LowerBoundTerm, that reaches the bound, and the tile and
// transfers it weighs. Where that is one tile's resource, spreading its
// transfers over other tiles is what can shorten the phase; where it is a
// pair or a set of transfers, their order and tiles.
[[nodiscard]] PhaseResult<ExplainedLowerBound> explain_lower_bound(const Topology& topology,
                                                                   std::span<const PhaseTransfer> transfers);

}  // namespace vexil_exchange
