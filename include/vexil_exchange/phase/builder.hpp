// Phase program builder: prepared transfers, staged trials, offset search, base switches and finished phase programs (cycles, logical tiles).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/detail/staged_transfer.hpp"
#include "vexil_exchange/topology/plans.hpp"

namespace vexil_exchange {

// The tiles a plan was made for: its source and its receivers, in the order
// of the plan's receiver rows.
struct TransferParties {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers;

  friend bool operator==(const TransferParties&, const TransferParties&) = default;
};

// A multicast plan read once at offset 0: the sender row's payload timing and
// each receiver row's timing, in the plan's receiver order, and, when it was
// prepared for them, the tiles the plan was made for. It refers to the plan
// (`prepare`) and must not outlive it.
struct PreparedTransfer {
  std::reference_wrapper<const MulticastPlan> rows;
  ScheduledPayloadTiming sender;
  std::vector<ReceiveRowTiming> receivers;
  std::optional<TransferParties> parties;

  // The words the plan moves: the length of its sender's payload (one cycle
  // per word, or per 64-bit item).
  [[nodiscard]] std::uint32_t plan_words() const noexcept { return sender.payload_end - sender.payload_start; }

  // Refuses a transfer that does not fit this plan: receivers and receiver
  // rows that differ in number (Schedule("receiver row count")), more `words`
  // than the plan moves (Schedule("prepared transfer word count")), and, when
  // the plan's tiles are known, another source (Schedule("prepared transfer
  // source")) or other receivers, also in another order
  // (Schedule("prepared transfer receivers")).
  [[nodiscard]] Result<void> check_transfer(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                            std::uint32_t words) const;
};

// Reads `plan` once at offset 0 for the builder: the sender row's payload
// timing and each receiver row's timing. The result refers to the plan, so a
// temporary plan cannot be prepared.
[[nodiscard]] Result<PreparedTransfer> prepare(const MulticastPlan& plan);
void prepare(const MulticastPlan&& plan) = delete;
// The same, recording the tiles the plan was made for, so that the builder
// refuses the prepared transfer for any other source or receivers.
// Schedule("receiver row count") when `receivers` and the receiver rows
// differ in number.
[[nodiscard]] Result<PreparedTransfer> prepare(const MulticastPlan& plan, std::uint16_t source,
                                               std::span<const std::uint16_t> receivers);
void prepare(const MulticastPlan&& plan, std::uint16_t source, std::span<const std::uint16_t> receivers) = delete;

// The programs of one phase: each tile's encoded program (absent for a tile
// with nothing scheduled), each tile's event horizon, and the phase length,
// the largest of them (0 without tiles).
struct PhasePrograms {
  std::vector<std::optional<std::vector<std::uint32_t>>> programs;
  std::vector<std::uint32_t> tile_event_cycles;
  std::uint32_t event_cycles = 0;

  friend bool operator==(const PhasePrograms&, const PhasePrograms&) = default;
};
// `PhasePrograms { programs: [Some([0x41800003, ...]), None], tile_event_cycles: [125, 0], event_cycles: 125 }`.
std::ostream& operator<<(std::ostream& out, const PhasePrograms& programs);

// Builds the exchange programs of all tiles of one phase. Tiles are logical
// numbers below the tile count; offsets are schedule offsets of the plan's
// rows (the cycle at which each row's first timed word issues).
//
// A transfer is found a place with earliest_transfer_offset, which proves it
// encodable there by a trial on copies of the touched tiles' schedules and
// keeps that trial staged; append_transfer_at of exactly that transfer at
// that offset commits the staged copies, already encoded. Every failed
// operation leaves every tile schedule as it was.
//
// Copies of a builder copy every schedule cheaply (shared chunks and cached
// encodings) and the staged trial, and share one validation budget counter,
// which copies on several threads may draw from at once. A builder itself is
// used by one caller at a time.
class PhaseProgramBuilder {
 public:
  // A builder of `tile_count` empty schedules, no trial, no budget.
  explicit PhaseProgramBuilder(std::uint16_t tile_count);

  // Gives the builder a fresh budget counter of `entries` schedule entries
  // that trials may encode; the counter is shared by copies made afterwards.
  // On a temporary it returns the builder
  // (`PhaseProgramBuilder(n).with_validation_budget(b)`); on a named builder
  // it sets the budget in place and returns that builder.
  [[nodiscard]] PhaseProgramBuilder with_validation_budget(std::uint64_t entries) &&;
  PhaseProgramBuilder& with_validation_budget(std::uint64_t entries) &;

  // Lets the searches and appends place an ordinary receive into a gap
  // between two receives already on its tile (earliest_receiver_gap_offset,
  // insert_receiver_at) instead of only behind the last one. Off by default:
  // the same transfers in the same order then give the same programs as
  // always. A loopback receive always goes behind the last one.
  [[nodiscard]] PhaseProgramBuilder with_receive_gaps(bool enabled) &&;
  PhaseProgramBuilder& with_receive_gaps(bool enabled) &;

  // That tile's event horizon, or Tile(tile).
  [[nodiscard]] Result<std::uint32_t> tile_event_cycles(std::uint16_t tile) const;

  // Places a write of the tile's outgoing base register from `register_number`
  // in the first 13-cycle gap between receive controls after the tile's last
  // send and last switch; later sends of the tile start no earlier than the
  // cycle the new base takes effect. Drops the staged trial.
  [[nodiscard]] Result<void> switch_outgoing_base(std::uint16_t tile, std::uint8_t register_number);

  // The earliest offset at or after `requested` at which the transfer meets
  // the sender, reserved-tile and receiver rules and every touched tile
  // stays encodable; the trial that proved it stays staged. Errors:
  // those of PreparedTransfer::check_transfer (a plan used for other tiles
  // or more words; nothing changes then), Tile, DuplicateTile (a repeated
  // receiver), ValidationBudgetExceeded, Schedule("receive offset overflow"),
  // and the errors of the schedule operations and the encoder: among them
  // Schedule("touched tile unencodable") when a touched tile does not
  // encode as it stands (after appends at explicit offsets; finish names its
  // error), the encoder's error when the transfer fails to encode even past
  // the end of every touched timeline, and Schedule("SENDPICP instruction
  // alignment") when past every touched timeline no offset aligns the
  // transfer's own pairs.
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset(std::uint16_t source,
                                                               std::span<const std::uint16_t> reserved_tiles,
                                                               std::span<const std::uint16_t> receivers,
                                                               const PreparedTransfer& plan, std::uint32_t words,
                                                               std::uint32_t requested);

  // The earliest offset by the timing rules alone, without a trial; the
  // tiles are encoded at finish. Refuses what check_transfer refuses.
  //
  // Both searches refuse a loopback transfer one of whose own receive
  // controls on the source tile takes effect on the cycle after its own send
  // starts, with Schedule("unencodable initial send control"): the send's
  // first word cannot carry it, and since both move with the offset no
  // offset places the transfer.
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset_deferred(
      std::uint16_t source, std::span<const std::uint16_t> reserved_tiles, std::span<const std::uint16_t> receivers,
      const PreparedTransfer& plan, std::uint32_t words, std::uint32_t requested) const;

  // Commits the transfer at `schedule_offset`: the staged trial when it
  // matches, else the transfer appended afresh without encoding. Reserved
  // tiles keep their outgoing path free until the sender's horizon. The
  // staged trial is gone afterwards, also after a failure past the timing;
  // a transfer that check_transfer refuses changes nothing, not even the
  // staged trial. Errors: those of check_transfer, Tile, DuplicateTile (a repeated
  // receiver, a reserved tile equal to the source or repeated), and the
  // errors of the timing and the schedule appends.
  [[nodiscard]] Result<PhaseTransferTiming> append_transfer_at(std::uint16_t source,
                                                               std::span<const std::uint16_t> reserved_tiles,
                                                               std::span<const std::uint16_t> receivers,
                                                               const PreparedTransfer& plan,
                                                               std::uint32_t schedule_offset, std::uint32_t words);

  // Every tile's program, encoded (resuming from cached encodings) and
  // validated against its schedule. The builder's schedules are not changed
  // apart from caching the encodings made.
  [[nodiscard]] Result<PhasePrograms> finish() const;

  // Read access for callers and checks.
  [[nodiscard]] const std::vector<TileProgramSchedule>& tile_states() const noexcept { return tile_states_; }
  // The schedule entries trials may still encode; absent without a budget.
  [[nodiscard]] std::optional<std::uint64_t> validation_budget_remaining() const noexcept;

 private:
  friend struct detail::PhaseProgramBuilderAccess;  // the library's own checks and the placement order
  using Updates = std::vector<detail::TileUpdate>;

  [[nodiscard]] Result<const TileProgramSchedule*> tile(std::uint16_t tile) const;
  [[nodiscard]] Result<std::optional<ReceiveStream>> stream_before(const TileProgramSchedule& schedule,
                                                                   const ReceiveRowTiming& base,
                                                                   std::uint32_t offset) const;
  // The one offset search: from `offset`, the timing rules' fixed point,
  // then `prove` there. A proof returns no offset when the transfer stands
  // there, or the next offset to try, or its error; a SENDPICP alignment
  // error is tried again a cycle later, until past every touched timeline
  // one SENDPICP's reach of such tries has failed.
  template <class Proof>
  [[nodiscard]] Result<std::uint32_t> search(const detail::TransferRequest& request, std::uint32_t offset,
                                             Proof&& prove) const;
  [[nodiscard]] Result<std::uint32_t> timing_fixed_point(const detail::TransferRequest& request,
                                                         std::uint32_t offset) const;
  [[nodiscard]] Result<void> touched_tiles_encode(const detail::TransferRequest& request) const;
  [[nodiscard]] std::uint32_t touched_event_cycles(const detail::TransferRequest& request) const;
  // True when every SENDPICP pair the transfer touches at `offset` aligns
  // whatever the parity before it; the touched tiles' updated schedules then
  // go to `prepared`, when given.
  [[nodiscard]] Result<bool> control_pairs_align_at(const detail::TransferRequest& request, std::uint32_t offset,
                                                    Updates* prepared = nullptr) const;
  // The deferred search; the updated schedules of the touched tiles at the
  // offset it returns go to `prepared`, when given (emptied on a failure).
  [[nodiscard]] Result<std::uint32_t> deferred_search(const detail::TransferRequest& request,
                                                      std::uint32_t requested, Updates* prepared) const;
  // The append; `prepared`, when given, holds the touched tiles' schedules
  // with the transfer at `schedule_offset` on this builder as it stands, and
  // is committed in place of a trial or a fresh preparation.
  [[nodiscard]] Result<PhaseTransferTiming> append_at(const detail::TransferRequest& request,
                                                      std::uint32_t schedule_offset, Updates* prepared);
  [[nodiscard]] Result<void> own_receives_clear_own_send(const detail::TransferRequest& request,
                                                         std::uint32_t offset, std::uint32_t own_delay) const;
  [[nodiscard]] Result<ScheduledReceiverWindow> place_receiver(TileProgramSchedule& schedule,
                                                              const ReceiveRowTiming& base, std::uint32_t offset,
                                                              std::uint32_t words, std::uint32_t delay,
                                                              bool loopback) const;
  [[nodiscard]] Result<Updates> prepare_transfer_at(const detail::TransferRequest& request, std::uint32_t offset,
                                                    bool validate) const;
  [[nodiscard]] Result<void> transfer_is_encodable_at(const detail::TransferRequest& request, std::uint32_t offset);
  [[nodiscard]] Result<void> draw_validation_budget(const detail::TransferRequest& request) const;
  [[nodiscard]] Result<PhaseTransferTiming> transfer_timing_at(const detail::TransferRequest& request,
                                                               std::uint32_t offset) const;

  std::vector<TileProgramSchedule> tile_states_;
  std::shared_ptr<std::atomic<std::uint64_t>> validation_budget_;
  std::optional<detail::StagedTransfer> staged_;
  bool receive_gaps_ = false;
};

}  // namespace vexil_exchange
