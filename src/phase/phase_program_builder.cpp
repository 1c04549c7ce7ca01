// The phase program builder: the offset search over every tile a transfer
// touches, trials on shared copies of their schedules, commits, outgoing base
// switches and the finished, validated programs of a phase.
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "detail/checked.hpp"
#include "detail/pair_alignment.hpp"
#include "detail/receive_fit.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

using detail::StagedTransfer;
using detail::TileUpdate;
using detail::TransferRequest;

namespace {

constexpr ScheduleMessage kReceiverRowCount = ScheduleMessage::ReceiverRowCount;
constexpr ScheduleMessage kPairAlignment = ScheduleMessage::SendpicpInstructionAlignment;
constexpr ScheduleMessage kReceiveOffsetOverflow = ScheduleMessage::ReceiveOffsetOverflow;
constexpr ScheduleMessage kBaseSwitchOverflow = ScheduleMessage::BaseSwitchHorizonOverflow;
constexpr ScheduleMessage kUnencodableInitialSendControl = ScheduleMessage::UnencodableInitialSendControl;
constexpr ScheduleMessage kTouchedTileUnencodable = ScheduleMessage::TouchedTileUnencodable;
constexpr std::uint32_t kLastCycle = std::numeric_limits<std::uint32_t>::max();


[[nodiscard]] bool is_pair_alignment(const ExchangeError& error) noexcept {
  return error.kind() == ExchangeErrorKind::Schedule && error.schedule_message() == kPairAlignment;
}

[[nodiscard]] Result<void> check_row_count(const TransferRequest& request) {
  const std::size_t receivers = request.receivers.size();
  if (receivers != request.plan.receivers.size() || receivers != request.plan.rows.get().receivers.size()) {
    return schedule_error(kReceiverRowCount);
  }
  return {};
}

[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The number of entries an encoding of the schedule walks: its rows, its
// events, and one for the closing return.
[[nodiscard]] std::uint64_t encoding_work(const TileProgramSchedule& schedule) noexcept {
  return saturating_add(saturating_add(schedule.senders().len(), schedule.receive_events().len()), 1);
}

// The cycle after which the tile's outgoing path is free: the end of its
// last sender row (with what it holds after its payload) or its reserved
// end, whichever is later.
[[nodiscard]] std::uint32_t outgoing_free_cycles(const TileProgramSchedule& schedule) noexcept {
  const std::uint32_t last_end = schedule.senders().empty() ? 0 : outgoing_end_cycles(*schedule.senders().last());
  return std::max(last_end, schedule.reserved_sender_end());
}

// A loopback transfer receives on its own source tile, and its send and its
// receive there move together with the offset. When the receive's teardown
// would take effect on the cycle after the send starts, the send's first
// word (a SEND, which carries no control) cannot issue it, at any offset.
// The teardown then comes one cycle late, carried by the send's next word:
// for that cycle the tile's multiplexer still selects the tile itself and
// hears what the tile's outgoing path carries on the cycle the payload ends
// (the selection hears the tile's item of cycle s at s + time_to_mux + 1,
// and the teardown was due exactly one item after the last). So the send
// holds its outgoing path for that one cycle more: nothing is sent then, and
// the multiplexer hears nothing.
//
// The answer is the delay of the source's own teardown, 0 or 1, the same at
// every offset (both ends move with it) and whatever receive went before.
[[nodiscard]] Result<std::uint32_t> own_teardown_delay(const TransferRequest& request) {
  const PreparedTransfer& plan = request.plan;
  if (plan.sender.payload_start == kLastCycle) return 0;
  for (std::size_t i = 0; i < request.receivers.size() && i < plan.receivers.size(); ++i) {
    if (request.receivers[i] != request.source) continue;
    const auto window = scheduled_receive_window(plan.receivers[i], 0, request.words, std::nullopt);
    if (!window) return std::unexpected(window.error());
    const bool meets_first_send_word = std::ranges::any_of(window->events, [&](const ReceiveEvent& event) {
      return detail::is_teardown(event.kind) && detail::on_first_send_word(plan.sender.payload_start, event.cycles);
    });
    if (meets_first_send_word) return 1;
  }
  return 0;
}

// The sender timing the outgoing rule weighs: the payload and the cycles the
// send holds after it.
[[nodiscard]] Result<ScheduledPayloadTiming> held_sender_timing(const ScheduledPayloadTiming& sender,
                                                                std::uint32_t held_cycles) {
  const auto end = detail::checked_add(sender.payload_end, held_cycles, ScheduleMessage::SendOffsetOverflow);
  if (!end) return std::unexpected(end.error());
  return ScheduledPayloadTiming{sender.payload_start, *end, std::max(sender.horizon, *end)};
}

// The window of receiver `index` at `offset`, with the source's own teardown
// delayed when the receiver is the source.
[[nodiscard]] Result<ScheduledReceiverWindow> transfer_receive_window(const TransferRequest& request,
                                                                      std::size_t index, std::uint32_t offset,
                                                                      const std::optional<ReceiveStream>& stream,
                                                                      std::uint32_t own_delay) {
  auto window = scheduled_receive_window(request.plan.receivers[index], offset, request.words, stream);
  if (!window) return std::unexpected(window.error());
  if (request.receivers[index] == request.source) {
    if (auto delayed = delay_teardown(*window, own_delay); !delayed) return std::unexpected(delayed.error());
  }
  return window;
}

}  // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count) : tile_states_(tile_count) {}

PhaseProgramBuilder PhaseProgramBuilder::with_validation_budget(std::uint64_t entries) && {
  return std::move(with_validation_budget(entries));
}

PhaseProgramBuilder& PhaseProgramBuilder::with_validation_budget(std::uint64_t entries) & {
  validation_budget_ = std::make_shared<std::atomic<std::uint64_t>>(entries);
  return *this;
}

PhaseProgramBuilder PhaseProgramBuilder::with_receive_gaps(bool enabled) && {
  return std::move(with_receive_gaps(enabled));
}

PhaseProgramBuilder& PhaseProgramBuilder::with_receive_gaps(bool enabled) & {
  receive_gaps_ = enabled;
  return *this;
}

Result<std::optional<ReceiveStream>> PhaseProgramBuilder::stream_before(const TileProgramSchedule& schedule,
                                                                        const ReceiveRowTiming& base,
                                                                        std::uint32_t offset) const {
  if (!receive_gaps_) return schedule.receive_stream();
  const auto source_start = receive_source_start(base, offset);
  if (!source_start) return std::unexpected(source_start.error());
  return receive_stream_before(schedule, *source_start);
}

std::optional<std::uint64_t> PhaseProgramBuilder::validation_budget_remaining() const noexcept {
  if (!validation_budget_) return std::nullopt;
  return validation_budget_->load(std::memory_order_relaxed);
}

Result<const TileProgramSchedule*> PhaseProgramBuilder::tile(std::uint16_t tile) const {
  if (tile >= tile_states_.size()) return std::unexpected(ExchangeError::tile(tile));
  return &tile_states_[tile];
}

Result<std::uint32_t> PhaseProgramBuilder::tile_event_cycles(std::uint16_t tile_number) const {
  const auto schedule = tile(tile_number);
  if (!schedule) return std::unexpected(schedule.error());
  return (*schedule)->event_cycles();
}

Result<std::uint32_t> PhaseProgramBuilder::timing_fixed_point(const TransferRequest& request,
                                                              std::uint32_t offset) const {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  // The rules in order: the source's sends, each reserved tile, each
  // receiver. Each rule only raises the offset and admits its own result,
  // and each search starts from the last result, so the offset that every
  // rule in turn leaves unchanged is the earliest that all of them admit.
  // Rules that admitted the current offset are not asked again: the search
  // stops once all of them in a row have admitted it.
  const std::size_t rules = 1 + reserved_tiles.size() + receivers.size();
  const auto own_delay = own_teardown_delay(request);
  if (!own_delay) return std::unexpected(own_delay.error());
  const auto send = held_sender_timing(plan.sender, *own_delay);
  if (!send) return std::unexpected(send.error());
  std::size_t admitted = 0;
  for (std::size_t rule = 0;; rule = rule + 1 == rules ? 0 : rule + 1) {
    Result<std::uint32_t> next = offset;
    if (rule == 0) {
      const auto sender = tile(source);
      if (!sender) return std::unexpected(sender.error());
      next = earliest_sender_offset(**sender, *send, offset);
    } else if (rule <= reserved_tiles.size()) {
      const auto schedule = tile(reserved_tiles[rule - 1]);
      if (!schedule) return std::unexpected(schedule.error());
      next = std::max(offset, outgoing_free_cycles(**schedule));
    } else {
      const std::size_t i = rule - 1 - reserved_tiles.size();
      const auto schedule = tile(receivers[i]);
      if (!schedule) return std::unexpected(schedule.error());
      if (receive_gaps_ && receivers[i] != source) {
        next = earliest_receiver_gap_offset(**schedule, plan.receivers[i], words, offset);
      } else {
        next = earliest_receiver_offset(**schedule, plan.receivers[i], words, offset,
                                        receivers[i] == source ? *own_delay : 0);
      }
    }
    if (!next) return std::unexpected(next.error());
    admitted = *next == offset ? admitted + 1 : 1;
    offset = *next;
    if (admitted == rules) break;
  }
  if (auto own = own_receives_clear_own_send(request, offset, *own_delay); !own) {
    return std::unexpected(own.error());
  }
  return offset;
}

Result<void> PhaseProgramBuilder::own_receives_clear_own_send(const TransferRequest& request, std::uint32_t offset,
                                                              std::uint32_t own_delay) const {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  // A loopback transfer receives on its own source tile. The rules above
  // weigh its receive against the tile's earlier sends and its send against
  // the tile's earlier controls, but not the two against each other. Both
  // move with the offset, so a receive control of its own that takes effect
  // on the cycle after its own send starts (issued with the send's first
  // word, which cannot carry it) does so at every offset. The teardown is
  // delayed out of that cycle (own_teardown_delay); any other control there
  // leaves the transfer unplaceable, and this says so at once rather than
  // leave the failure to the encoder. A control on the send's first cycle
  // itself is issued before the send and stays encodable.
  const auto send = plan.sender.at(offset);
  if (!send) return std::unexpected(send.error());
  const auto sender = tile(source);
  if (!sender) return std::unexpected(sender.error());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (receivers[i] != source) continue;
    const auto window = transfer_receive_window(request, i, offset, (*sender)->receive_stream(), own_delay);
    if (!window) return std::unexpected(window.error());
    const bool on_first_send_word = std::ranges::any_of(window->events, [&](const ReceiveEvent& event) {
      return event.kind != ReceiveEventKind::OutgoingBase &&
             detail::on_first_send_word(send->payload_start, event.cycles);
    });
    if (on_first_send_word) return schedule_error(kUnencodableInitialSendControl);
  }
  return {};
}

template <class Proof>
Result<std::uint32_t> PhaseProgramBuilder::search(const TransferRequest& request, std::uint32_t offset,
                                                  Proof&& prove) const {
  // Past every touched tile's timeline the encoder can pad to either parity
  // before the transfer, so a SENDPICP alignment that still fails there
  // fails at every later offset: after one SENDPICP's reach of such tries
  // the error stands.
  const std::uint64_t settled = std::uint64_t{touched_event_cycles(request)} + detail::kPairRuleReach;
  std::uint32_t tries_past_settled = 0;
  for (;;) {
    const auto found = timing_fixed_point(request, offset);
    if (!found) return std::unexpected(found.error());
    offset = *found;
    const Result<std::optional<std::uint32_t>> proved = prove(offset, settled);
    if (proved) {
      if (!*proved) return offset;
      offset = **proved;
      continue;
    }
    if (!is_pair_alignment(proved.error())) return std::unexpected(proved.error());
    // The encoder could not bring a SENDPICP pair to an even word index at
    // this offset; one cycle later the words before it differ.
    if (offset > settled && ++tries_past_settled > detail::kPairRuleReach) return std::unexpected(proved.error());
    const auto next = detail::checked_add(offset, 1, kReceiveOffsetOverflow);
    if (!next) return std::unexpected(next.error());
    offset = *next;
  }
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset(std::uint16_t source,
                                                                    std::span<const std::uint16_t> reserved_tiles,
                                                                    std::span<const std::uint16_t> receivers,
                                                                    const PreparedTransfer& plan,
                                                                    std::uint32_t words, std::uint32_t requested) {
  if (auto fits = plan.check_transfer(source, receivers, words); !fits) return std::unexpected(fits.error());
  const TransferRequest request{source, reserved_tiles, receivers, plan, words};
  if (auto counted = check_row_count(request); !counted) return std::unexpected(counted.error());
  // The proof is a trial on copies of the touched tiles, kept staged.
  bool tiles_checked = false;
  bool past_timelines = false;
  const auto trial = [&](std::uint32_t offset, std::uint64_t) -> Result<std::optional<std::uint32_t>> {
    const auto encodable = transfer_is_encodable_at(request, offset);
    if (encodable) return std::nullopt;
    // Only encoding failures are worth another offset; a spent budget, an
    // unknown tile or a repeated one are the same at every offset.
    if (encodable.error().kind() != ExchangeErrorKind::Schedule) return std::unexpected(encodable.error());
    if (!tiles_checked) {
      // The trial has encoded the touched tiles as they stand (cached). When
      // they do not encode, no offset of this transfer can help: tiles given
      // transfers by append_transfer_at without a search are not encoded
      // until now.
      tiles_checked = true;
      if (auto tiles = touched_tiles_encode(request); !tiles) return schedule_error(kTouchedTileUnencodable);
    }
    if (is_pair_alignment(encodable.error())) return std::unexpected(encodable.error());
    // Past the end of every touched timeline the transfer meets none of the
    // tiles' controls or sends, so a failure that depends on where it lands
    // does not recur there; one that does belongs to the transfer.
    if (past_timelines) return std::unexpected(encodable.error());
    past_timelines = true;
    return std::max(offset, touched_event_cycles(request));
  };
  return search(request, requested, trial);
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset_deferred(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles, std::span<const std::uint16_t> receivers,
    const PreparedTransfer& plan, std::uint32_t words, std::uint32_t requested) const {
  return deferred_search({source, reserved_tiles, receivers, plan, words}, requested, nullptr);
}

Result<std::uint32_t> PhaseProgramBuilder::deferred_search(const TransferRequest& request, std::uint32_t requested,
                                                           Updates* prepared) const {
  if (auto fits = request.plan.check_transfer(request.source, request.receivers, request.words); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto counted = check_row_count(request); !counted) return std::unexpected(counted.error());
  if (prepared != nullptr) prepared->clear();
  // Without a trial nothing proves the touched tiles encodable, and whether
  // the encoder can bring a SENDPICP pair to an even word index depends on
  // every word before it. So the search only takes offsets at which every
  // pair the transfer touches aligns whatever that parity is; like the
  // validated search, it tries one cycle later otherwise.
  //
  // The rule is sufficient, not necessary. Once the offset lies past every
  // touched tile's timeline by more than the rule looks back, it answers the
  // same at every later offset (the transfer's own events move with it), so
  // a transfer it refuses there, such as a paired loopback whose own controls
  // fall too close to its own send's start, would be refused for ever. From
  // there the encoder decides, as in the validated search: its trials draw
  // nothing from the validation budget, which has run out when this search
  // is used, and are rare.
  bool encoder_decides = false;
  const auto proof = [&](std::uint32_t offset, std::uint64_t settled) -> Result<std::optional<std::uint32_t>> {
    if (!encoder_decides) {
      const auto aligned = control_pairs_align_at(request, offset, prepared);
      if (!aligned) return std::unexpected(aligned.error());
      if (*aligned) return std::nullopt;
      if (offset <= settled) {
        const auto next = detail::checked_add(offset, 1, kReceiveOffsetOverflow);
        if (!next) return std::unexpected(next.error());
        return *next;
      }
      encoder_decides = true;
    }
    auto encodes = prepare_transfer_at(request, offset, true);
    if (!encodes) return std::unexpected(encodes.error());
    if (prepared != nullptr) *prepared = std::move(*encodes);
    return std::nullopt;
  };
  return search(request, requested, proof);
}

Result<void> PhaseProgramBuilder::touched_tiles_encode(const TransferRequest& request) const {
  // A tile that does not encode as it stands (after appends at explicit
  // offsets, which keep the timing rules alone) cannot encode with a
  // transfer added either: no offset helps, so the search says why at once.
  // Tiles out of range are left to the search, which reports them.
  const auto encodes = [this](std::uint16_t tile_number) -> Result<void> {
    const auto schedule = tile(tile_number);
    if (!schedule) return {};
    if (auto encoding = encoded(**schedule); !encoding) return std::unexpected(encoding.error());
    return {};
  };
  if (auto ok = encodes(request.source); !ok) return ok;
  for (const std::uint16_t receiver : request.receivers) {
    if (auto ok = encodes(receiver); !ok) return ok;
  }
  return {};
}

std::uint32_t PhaseProgramBuilder::touched_event_cycles(const TransferRequest& request) const {
  // Tiles out of range are left to the searches, which report them.
  std::uint32_t cycles = 0;
  const auto touch = [&](std::uint16_t tile_number) {
    if (const auto schedule = tile(tile_number)) cycles = std::max(cycles, (*schedule)->event_cycles());
  };
  touch(request.source);
  std::ranges::for_each(request.reserved_tiles, touch);
  std::ranges::for_each(request.receivers, touch);
  return cycles;
}

Result<bool> PhaseProgramBuilder::control_pairs_align_at(const TransferRequest& request, std::uint32_t offset,
                                                         Updates* prepared) const {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  // A transfer that cannot be appended at all (a repeated receiver) is left
  // to the append, which reports why; the search reports only its own rules.
  auto updates = prepare_transfer_at(request, offset, false);
  if (!updates) return true;
  const auto send = plan.sender.at(offset);
  if (!send) return std::unexpected(send.error());
  const auto own_delay = own_teardown_delay(request);
  if (!own_delay) return std::unexpected(own_delay.error());
  for (const auto& [tile_number, updated] : *updates) {
    // The span of the tile's timeline the transfer changes: its send, its
    // receive window, and the closing controls of the previous receive that
    // the window supersedes (at or after that receive's source or format end).
    std::uint32_t from = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t through = 0;
    if (tile_number == source) {
      from = send->payload_start;
      through = send->payload_end;
    }
    const TileProgramSchedule& current = tile_states_[tile_number];
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (receivers[i] != tile_number) continue;
      const auto before = stream_before(current, plan.receivers[i], offset);
      if (!before) return std::unexpected(before.error());
      const auto window = transfer_receive_window(request, i, offset, *before, *own_delay);
      if (!window) return std::unexpected(window.error());
      if (!window->events.empty()) {
        from = std::min(from, window->events.front().cycles);
        through = std::max(through, window->events.back().cycles);
      }
      if (const auto& stream = *before) {
        from = std::min({from, stream->source_end_cycles, stream->format_end_cycles.value_or(from)});
      }
    }
    if (from > through) continue;
    if (!detail::control_pairs_align_whatever_parity(updated, from, through)) return false;
  }
  if (prepared != nullptr) *prepared = std::move(*updates);
  return true;
}

Result<ScheduledReceiverWindow> PhaseProgramBuilder::place_receiver(TileProgramSchedule& schedule,
                                                                   const ReceiveRowTiming& base, std::uint32_t offset,
                                                                   std::uint32_t words, std::uint32_t delay,
                                                                   bool loopback) const {
  // With gaps allowed, a receive that selects its source before the tile's
  // last receive does goes into the gap there; any other is appended.
  if (receive_gaps_ && !loopback && !schedule.receive_slots().empty()) {
    const auto source_start = receive_source_start(base, offset);
    if (!source_start) return std::unexpected(source_start.error());
    if (*source_start < schedule.receive_slots().last()->source_start) {
      return insert_receiver_at(schedule, base, offset, words);
    }
  }
  return append_receiver_at(schedule, base, offset, words, delay);
}

Result<PhaseProgramBuilder::Updates> PhaseProgramBuilder::prepare_transfer_at(const TransferRequest& request,
                                                                             std::uint32_t offset,
                                                                             bool validate) const {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  if (auto counted = check_row_count(request); !counted) return std::unexpected(counted.error());
  const auto sender = tile(source);
  if (!sender) return std::unexpected(sender.error());
  // Encoding the builder's own schedule first (through a const view, which
  // only fills its cache) lets the copy resume from that encoding.
  if (validate) static_cast<void>(encoded(**sender));
  const auto own_delay = own_teardown_delay(request);
  if (!own_delay) return std::unexpected(own_delay.error());
  Updates updates;
  updates.reserve(receivers.size() + 1);
  updates.emplace_back(source, **sender);
  // The send holds its outgoing path for as long as its own teardown is late.
  if (auto appended =
          append_sender_at(updates.front().second, plan.rows.get().sender, plan.sender, offset, *own_delay);
      !appended) {
    return std::unexpected(appended.error());
  }
  if (validate) {
    if (auto encoding = encoded(updates.front().second); !encoding) return std::unexpected(encoding.error());
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t receiver = receivers[i];
    if (std::find(receivers.begin(), receivers.begin() + static_cast<std::ptrdiff_t>(i), receiver) !=
        receivers.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    // A receiver equal to the source receives on the source's copy: one tile
    // both sends and receives.
    TileProgramSchedule* target = &updates.front().second;
    if (receiver != source) {
      const auto schedule = tile(receiver);
      if (!schedule) return std::unexpected(schedule.error());
      if (validate) static_cast<void>(encoded(**schedule));
      target = &updates.emplace_back(receiver, **schedule).second;
    }
    const std::uint32_t delay = receiver == source ? *own_delay : 0;
    if (auto window = place_receiver(*target, plan.receivers[i], offset, words, delay, receiver == source); !window) {
      return std::unexpected(window.error());
    }
    if (validate) {
      if (auto encoding = encoded(*target); !encoding) return std::unexpected(encoding.error());
    }
  }
  return updates;
}

Result<void> PhaseProgramBuilder::draw_validation_budget(const TransferRequest& request) const {
  const auto sender = tile(request.source);
  if (!sender) return std::unexpected(sender.error());
  std::uint64_t work = encoding_work(**sender);
  for (const std::uint16_t receiver : request.receivers) {
    const auto schedule = tile(receiver);
    if (!schedule) return std::unexpected(schedule.error());
    work = saturating_add(work, encoding_work(**schedule));
  }
  // A draw takes the whole work or nothing, also against copies of this
  // builder drawing on other threads.
  std::atomic<std::uint64_t>& counter = *validation_budget_;
  std::uint64_t held = counter.load(std::memory_order_relaxed);
  do {
    if (held < work) return std::unexpected(ExchangeError::validation_budget_exceeded());
  } while (!counter.compare_exchange_weak(held, held - work, std::memory_order_relaxed, std::memory_order_relaxed));
  return {};
}

Result<void> PhaseProgramBuilder::transfer_is_encodable_at(const TransferRequest& request, std::uint32_t offset) {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  if (staged_ && staged_->matches(source, receivers, plan.rows.get(), offset, words)) return {};
  if (validation_budget_) {
    if (auto drawn = draw_validation_budget(request); !drawn) return std::unexpected(drawn.error());
  }
  staged_.reset();
  auto updates = prepare_transfer_at(request, offset, true);
  if (!updates) return std::unexpected(updates.error());
  staged_.emplace(StagedTransfer{source, std::vector<std::uint16_t>(receivers.begin(), receivers.end()),
                                 plan.rows.get(), offset, words, std::move(*updates)});
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(const TransferRequest& request,
                                                                    std::uint32_t offset) const {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  if (auto counted = check_row_count(request); !counted) return std::unexpected(counted.error());
  if (auto sender = tile(source); !sender) return std::unexpected(sender.error());
  const auto sender = plan.sender.at(offset);
  if (!sender) return std::unexpected(sender.error());
  const auto own_delay = own_teardown_delay(request);
  if (!own_delay) return std::unexpected(own_delay.error());
  PhaseTransferTiming timing{sender->payload_start, sender->payload_end, sender->horizon, {}, sender->horizon};
  timing.receivers.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto schedule = tile(receivers[i]);
    if (!schedule) return std::unexpected(schedule.error());
    const auto before = stream_before(**schedule, plan.receivers[i], offset);
    if (!before) return std::unexpected(before.error());
    const auto window = transfer_receive_window(request, i, offset, *before, *own_delay);
    if (!window) return std::unexpected(window.error());
    timing.receivers.push_back({window->payload_start, window->payload_end, window->horizon});
    timing.horizon = std::max(timing.horizon, window->horizon);
  }
  return timing;
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(std::uint16_t source,
                                                                    std::span<const std::uint16_t> reserved_tiles,
                                                                    std::span<const std::uint16_t> receivers,
                                                                    const PreparedTransfer& plan,
                                                                    std::uint32_t schedule_offset,
                                                                    std::uint32_t words) {
  return append_at({source, reserved_tiles, receivers, plan, words}, schedule_offset, nullptr);
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_at(const TransferRequest& request,
                                                           std::uint32_t schedule_offset, Updates* prepared) {
  const auto& [source, reserved_tiles, receivers, plan, words] = request;
  if (auto fits = plan.check_transfer(source, receivers, words); !fits) return std::unexpected(fits.error());
  auto timing = transfer_timing_at(request, schedule_offset);
  if (!timing) return std::unexpected(timing.error());
  // From here on the staged trial is consumed, whether or not it is used and
  // whether or not the append succeeds.
  std::optional<StagedTransfer> staged = std::exchange(staged_, std::nullopt);
  Updates updates;
  if (prepared != nullptr) {
    updates = std::move(*prepared);
  } else if (staged && staged->matches(source, receivers, plan.rows.get(), schedule_offset, words)) {
    updates = std::move(staged->updates);
  } else {
    auto made = prepare_transfer_at(request, schedule_offset, false);
    if (!made) return std::unexpected(made.error());
    updates = std::move(*made);
  }
  for (std::size_t k = 0; k < reserved_tiles.size(); ++k) {
    const std::uint16_t reserved = reserved_tiles[k];
    const auto earlier = reserved_tiles.first(k);
    if (reserved == source || std::ranges::find(earlier, reserved) != earlier.end()) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    // A receiver may also be reserved: its update carries both.
    auto update = std::ranges::find(updates, reserved, &TileUpdate::first);
    if (update == updates.end()) {
      const auto schedule = tile(reserved);
      if (!schedule) return std::unexpected(schedule.error());
      updates.emplace_back(reserved, **schedule);
      update = std::prev(updates.end());
    }
    reserve_outgoing_until(update->second, timing->sender_horizon);
  }
  for (auto& [tile_number, schedule] : updates) tile_states_[tile_number] = std::move(schedule);
  return timing;
}

Result<void> PhaseProgramBuilder::switch_outgoing_base(std::uint16_t tile_number, std::uint8_t register_number) {
  const auto instruction = encode_put_special_m(kOutgoingBaseSpecial, register_number);
  if (!instruction) return std::unexpected(instruction.error());
  staged_.reset();
  if (auto found = tile(tile_number); !found) return std::unexpected(found.error());
  TileProgramSchedule& schedule = tile_states_[tile_number];

  // The write goes after the tile's last send and last switch, into the
  // first gap in which no receive control takes effect.
  std::uint32_t start = detail::base_write_floor(schedule);
  // Every candidate is a copy carrying this encoding, so its encoding
  // resumes from it.
  if (auto current = encoded(schedule); !current) return std::unexpected(current.error());
  for (;;) {
    const auto effective = detail::earliest_base_switch(schedule, start);
    if (!effective) return std::unexpected(effective.error());
    TileProgramSchedule candidate = schedule;
    if (auto inserted = insert_base_switch(candidate, *effective, *instruction); !inserted) {
      return std::unexpected(inserted.error());
    }
    const auto encoding = encoded(candidate);
    if (encoding) {
      schedule = std::move(candidate);
      return {};
    }
    if (!is_pair_alignment(encoding.error())) return std::unexpected(encoding.error());
    // One cycle later the words before the write differ.
    const auto later = detail::checked_add(*effective - kExchangeBaseWriteAdvance, 1, kBaseSwitchOverflow);
    if (!later) return std::unexpected(later.error());
    start = *later;
  }
}

Result<PhasePrograms> PhaseProgramBuilder::finish() const {
  PhasePrograms result;
  result.programs.reserve(tile_states_.size());
  result.tile_event_cycles.reserve(tile_states_.size());
  for (const TileProgramSchedule& schedule : tile_states_) {
    result.tile_event_cycles.push_back(schedule.event_cycles());
    result.event_cycles = std::max(result.event_cycles, schedule.event_cycles());
  }
  for (std::size_t i = 0; i < tile_states_.size(); ++i) {
    const TileProgramSchedule& schedule = tile_states_[i];
    if (schedule.event_cycles() == 0) {
      result.programs.emplace_back(std::nullopt);
      continue;
    }
    auto words = vexil_exchange::finish(schedule);
    if (!words) return std::unexpected(words.error());
    const auto valid = validate_tile_program(i, schedule, *words);
    if (!valid) return std::unexpected(valid.error());
    result.programs.emplace_back(std::move(*words));
  }
  return result;
}

}  // namespace vexil_exchange
