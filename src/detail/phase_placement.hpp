// Shared pieces of phase placement: the planned and prepared transfers of a
// phase, the steps of a placement (transfers and base switches in the order
// they go into the builder), and the placement of such a sequence.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "detail/paired_parts.hpp"
#include "detail/placement_progress.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::detail {

// Every transfer of a phase planned, bound to its addresses and prepared for
// its own tiles. The prepared transfers refer to the plans, which stay put.
// When a paired transfer is placed in two parts (paired_parts.hpp), the
// transfers and base switches are those of `parts` and indices are part
// indices until the placement is folded back.
struct PreparedPhase {
  std::span<const PhaseTransfer> transfers;
  std::span<const BaseSwitch> base_switches;
  std::unique_ptr<std::vector<PlannedPhaseTransfer>> planned;
  std::vector<PreparedTransfer> prepared;
  std::unique_ptr<const PhaseParts> parts;

  // The transfer index as the caller gave it.
  [[nodiscard]] std::size_t input_index(std::size_t index) const noexcept {
    return parts ? parts->owner[index] : index;
  }
  // The index of the caller's transfer `input` (of its first part).
  [[nodiscard]] std::size_t part_index(std::size_t input) const noexcept {
    return parts ? parts->first[input] : input;
  }
};

// `error` naming the caller's transfer where it names a part.
[[nodiscard]] PhaseError input_error(const PreparedPhase& phase, PhaseError error);

[[nodiscard]] PhaseResult<PreparedPhase> prepare_phase(const Topology& topology,
                                                       std::span<const PhaseTransfer> transfers,
                                                       std::span<const BaseSwitch> base_switches);

// The lower bound of a prepared phase and what sets it (explain_lower_bound).
[[nodiscard]] PhaseResult<ExplainedLowerBound> prepared_lower_bound(const PreparedPhase& phase);

// One step of a placement: a transfer or a base switch, by input index.
struct PlacementStep {
  bool is_switch = false;
  std::uint32_t index = 0;

  friend bool operator==(const PlacementStep&, const PlacementStep&) = default;
};

// The steps of the given order: each transfer, then the base switches placed
// after it, in switch order.
[[nodiscard]] std::vector<PlacementStep> given_steps(const PreparedPhase& phase);

// The steps of a transfer order: each base switch goes in as soon as the
// sends of its tile that precede it in the input (and the switches of that
// tile before it) are placed, so it stays between the same sends of its tile.
[[nodiscard]] std::vector<PlacementStep> steps_of_order(const PreparedPhase& phase,
                                                        std::span<const std::uint32_t> order);

// A placement before it is finished.
struct Placement {
  PhaseProgramBuilder builder;
  std::vector<PlacedTransfer> transfers;  // by input index
  std::vector<std::uint32_t> order;       // input indices as placed
};

// Places the steps in order at their earliest offsets, each at or after its
// entry of `floors` (by input index; none when empty), receives into gaps
// between earlier ones when `receive_gaps` (PhaseProgramBuilder::
// with_receive_gaps): validated unless `deferred`, falling back to the
// timing rules alone once the validation budget is spent. `placed` hears the
// number of transfers placed.
[[nodiscard]] PhaseResult<Placement> place_steps(const PreparedPhase& phase, std::uint16_t tile_count,
                                                 std::span<const PlacementStep> steps,
                                                 std::span<const std::uint32_t> floors, bool receive_gaps,
                                                 const PlacementOptions& options,
                                                 const std::function<void(std::size_t)>& placed);

// A transfer order, the offset the timing rules alone give each transfer
// (by input index; empty: none) and the length they give the phase; placed
// with receives into gaps, or appended only as the given order is.
struct OrderCandidate {
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> offsets;
  std::uint32_t length = 0;
  bool receive_gaps = true;
};

// One list schedule: the order, each transfer's end (its horizon where it
// was placed), and the length the timing rules give the phase.
struct PlacementOrderTrial {
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> ends;
  std::uint32_t length = 0;
};

// A transfer and the offset at which a schedule placed it.
struct PlacedAt {
  std::uint32_t transfer = 0;
  std::uint32_t offset = 0;
};

// A list schedule of the phase by the first chain's priority, with the
// transfers of `kept` placed first, in that order, at their offsets where
// they still go there (placement_order.cpp).
[[nodiscard]] PhaseResult<PlacementOrderTrial> list_schedule_behind(const PreparedPhase& phase,
                                                                    std::uint16_t tile_count,
                                                                    std::span<const PlacedAt> kept);

// The transfers that end `schedule` and the chain of waits behind them, each
// once (placement_order.cpp).
[[nodiscard]] std::vector<std::uint32_t> chain_of_waits(const PreparedPhase& phase, std::uint16_t tile_count,
                                                        const PlacementOrderTrial& schedule);

// By transfer, how many cycles later than in `schedule` it could start with
// the phase no longer and every tile's uses in the same order
// (placement_order.cpp).
[[nodiscard]] std::vector<std::uint32_t> slacks_behind(const PreparedPhase& phase, std::uint16_t tile_count,
                                                       const PlacementOrderTrial& schedule);

// The shortest of `schedule` (made with the first chain's priority) and
// `tries` tries around what ends it, seeded from `seed` (placement_order.cpp).
[[nodiscard]] PhaseResult<PlacementOrderTrial> repaired_schedule(const PreparedPhase& phase,
                                                                 std::uint16_t tile_count,
                                                                 const PlacementOrderTrial& schedule,
                                                                 std::uint64_t seed, std::size_t tries);

// Phases of at most this many transfers have every order searched.
inline constexpr std::size_t kExactOrderTransfers = 6;
// Phases of more transfers, up to this many, have their orders searched for
// ones shorter than the list schedules found, within transfers tried on
// kOrderSearchTilesPerRound tiles (their sources, receivers and reserved
// tiles, counted at each try) for each round of effort.
inline constexpr std::size_t kOrderSearchTransfers = 64;
inline constexpr std::uint64_t kOrderSearchTilesPerRound = 10000;

// Candidate transfer orders of a phase (placement_order.cpp), shortest
// first, each a permutation of the input indices that keeps every base
// switch between the same sends of its tile. Their finished, validated
// placements decide.
// For a phase of at most kExactOrderTransfers transfers, also the shortest
// order placed as the given order is, found by searching every order (pruned
// by `bound` and by the best found); for one of up to kOrderSearchTransfers,
// the shortest such order the search found within its tries, when shorter
// than the list schedules.
// `settled` is set, before the search or beside it, once the given order
// meets the bound: it then wins whatever the search finds (it wins ties), so
// the search stops and offers no order. The search counts order_stints
// stints into `progress`.
// `early`, when given, may hear one of the candidates before the search
// ends, on a thread that would otherwise wait for the others: the shortest
// first schedule of the chains that make no improvement rounds, once they
// are all done, in a phase too large for the tries around what ends it
// (more than 2048 transfers), placed on a thread for every chain and one
// more. Finishing it there overlaps the other chains' rounds; it is offered
// among the candidates as well, so what is chosen does not change.
using EarlyCandidate = std::function<void(const OrderCandidate&)>;
[[nodiscard]] PhaseResult<std::vector<OrderCandidate>> optimised_orders(const PreparedPhase& phase,
                                                                        std::uint16_t tile_count,
                                                                        std::uint32_t bound,
                                                                        const PlacementOptions& options,
                                                                        const std::atomic<bool>& settled,
                                                                        PlacementProgress& progress,
                                                                        const EarlyCandidate& early = {});

// The stints of progress that optimised_orders counts for a phase of this
// many transfers (or parts): each chain's first schedule, each improvement
// round, and each order search.
[[nodiscard]] std::size_t order_stints(std::size_t transfers, const PlacementOptions& options);

}  // namespace vexil_exchange::detail
