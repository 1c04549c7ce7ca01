// Access to a phase program builder's internals for the library itself and
// its checks: write access to tile schedules, for checks that lay out a
// schedule by hand where no sequence of transfers reaches it, the staged
// trial, and the offset the timing rules
// alone give a transfer, a cheap lower bound of what the searches return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexil_exchange/phase/builder.hpp"

namespace vexil_exchange::detail {

struct PhaseProgramBuilderAccess {
  static TileProgramSchedule& tile(PhaseProgramBuilder& builder, std::uint16_t tile) {
    return builder.tile_states_[tile];
  }

  // The trial the last search staged, if it still stands.
  static const std::optional<StagedTransfer>& staged(const PhaseProgramBuilder& builder) noexcept {
    return builder.staged_;
  }

  // The earliest offset at or after `requested` that the sender,
  // reserved-tile and receiver rules admit, without the SENDPICP rule of the
  // unvalidated search or the trial of the validated one: never later than
  // either search's offset. The transfer must fit its plan
  // (PreparedTransfer::check_transfer).
  static Result<std::uint32_t> timing_offset(const PhaseProgramBuilder& builder, std::uint16_t source,
                                             std::span<const std::uint16_t> reserved_tiles,
                                             std::span<const std::uint16_t> receivers, const PreparedTransfer& plan,
                                             std::uint32_t words, std::uint32_t requested) {
    return builder.timing_fixed_point({source, reserved_tiles, receivers, plan, words}, requested);
  }

  // The touched tiles' schedules with one transfer added, as the deferred
  // search made them at the offset it returned.
  struct Prepared {
    std::vector<TileUpdate> updates;
  };

  // The deferred search, keeping in `prepared` what it made at the offset it
  // returns, so that an append of the transfer there on the builder as it
  // stands need not make it again.
  static Result<std::uint32_t> deferred_offset(const PhaseProgramBuilder& builder, std::uint16_t source,
                                               std::span<const std::uint16_t> reserved_tiles,
                                               std::span<const std::uint16_t> receivers,
                                               const PreparedTransfer& plan, std::uint32_t words,
                                               std::uint32_t requested, Prepared& prepared) {
    return builder.deferred_search({source, reserved_tiles, receivers, plan, words}, requested, &prepared.updates);
  }

  // append_transfer_at committing `prepared`: what deferred_offset made for
  // this transfer at `offset`, with nothing appended or switched since.
  static Result<PhaseTransferTiming> append_prepared(PhaseProgramBuilder& builder, std::uint16_t source,
                                                     std::span<const std::uint16_t> reserved_tiles,
                                                     std::span<const std::uint16_t> receivers,
                                                     const PreparedTransfer& plan, std::uint32_t offset,
                                                     std::uint32_t words, Prepared&& prepared) {
    // None made (the search left a refused transfer to the append): the
    // append makes them, and says why it refuses.
    return builder.append_at({source, reserved_tiles, receivers, plan, words}, offset,
                             prepared.updates.empty() ? nullptr : &prepared.updates);
  }
};

}  // namespace vexil_exchange::detail
