// Operations on one tile's schedule: the earliest-offset searches for sender
// and receiver rows, the appends that place them, and the marking of what a
// cached encoding of the tile still holds.
#include <algorithm>
#include <cassert>
#include <limits>

#include "detail/checked.hpp"
#include "detail/receive_fit.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {
namespace {

using detail::saturating_sub;

constexpr std::uint32_t kNoCycle = std::numeric_limits<std::uint32_t>::max();

// The index of the first event that takes effect on or after `cycles`.
std::size_t first_event_from(const Chunked<ReceiveEvent>& events, std::uint32_t cycles) {
  return events.partition_point([cycles](const ReceiveEvent& event) { return event.cycles < cycles; });
}

// True when the window issues every control of its row: the window behind
// a previous receive leaves out only the controls that receive left in
// place (a carried-over pointer, a continued format start), so a window
// that keeps them all reads the same behind any receive.
bool owns_all_controls(const ReceiveRowTiming& base, const ScheduledReceiverWindow& window) noexcept {
  return window.events.size() == base.events.size();
}

// The byte address behind the last word a receive stores, when it sets a
// pointer: 4 bytes per ordinary word, 8 per paired item.
Result<std::optional<std::uint32_t>> next_receive_address(const ScheduledReceiverWindow& window, ReceiveMode mode,
                                                         std::uint32_t received_words) {
  if (!window.pointer_address) return std::optional<std::uint32_t>{};
  constexpr ScheduleMessage kOverflow = ScheduleMessage::ReceiveAddressOverflow;
  const std::uint32_t item_bytes = mode == ReceiveMode::Paired64 ? 8 : 4;
  const auto bytes = detail::checked_mul(received_words, item_bytes, kOverflow);
  if (!bytes) return std::unexpected(bytes.error());
  const auto next = detail::checked_add(*window.pointer_address, *bytes, kOverflow);
  if (!next) return std::unexpected(next.error());
  return std::optional<std::uint32_t>{*next};
}

// Inserts a window's events, each behind the events already on its cycle,
// and lowers the count of leading events the encoding prefix still holds.
void insert_window_events(Chunked<ReceiveEvent>& events, std::size_t& dirty_events,
                          const std::vector<ReceiveEvent>& window_events) {
  for (const ReceiveEvent& event : window_events) {
    const std::size_t index =
        events.partition_point([cycles = event.cycles](const ReceiveEvent& placed) { return placed.cycles <= cycles; });
    dirty_events = std::min(dirty_events, index);
    events.insert(index, event);
  }
}

// The smallest offset in [at, last] at which `events`, placed for offset
// `at` and moved along with the offset, keep the control rule (without
// superseding).
std::optional<std::uint32_t> first_free_offset(const TileProgramSchedule& schedule,
                                               const std::vector<ReceiveEvent>& events, std::uint32_t at,
                                               std::uint64_t last) {
  detail::ReceiveFit fit(schedule, events);
  for (std::uint64_t distance = 0; at + distance <= last;) {
    const detail::ReceiveFit::Skip skip = fit.skip(distance);
    if (skip.cycles == 0) return static_cast<std::uint32_t>(at + distance);
    distance += skip.cycles;
  }
  return std::nullopt;
}


}  // namespace

std::uint32_t event_cycles(const TileProgramSchedule& schedule) noexcept { return schedule.event_cycles(); }

std::vector<ReceiveEvent> receive_events_at(const TileProgramSchedule& schedule, std::uint32_t cycles) {
  const Chunked<ReceiveEvent>& events = schedule.receive_events();
  std::vector<ReceiveEvent> found;
  for (std::size_t i = first_event_from(events, cycles); i < events.len() && events[i].cycles == cycles; ++i) {
    found.push_back(events[i]);
  }
  return found;
}

bool receive_control_at_send_start(const TileProgramSchedule& schedule, std::uint32_t start) noexcept {
  const Chunked<ReceiveEvent>& events = schedule.receive_events();
  const std::uint32_t last = start == kNoCycle ? start : start + 1;
  for (std::size_t i = first_event_from(events, start); i < events.len() && events[i].cycles <= last; ++i) {
    if (events[i].kind != ReceiveEventKind::OutgoingBase) return true;
  }
  return false;
}

Result<std::uint32_t> earliest_sender_offset(const TileProgramSchedule& schedule, const ScheduledPayloadTiming& base,
                                             std::uint32_t requested) {
  constexpr ScheduleMessage kOverflow = ScheduleMessage::SendOffsetOverflow;
  const Chunked<ScheduledSenderRow>& senders = schedule.senders();
  const std::uint32_t last_switch = schedule.base_switches().empty() ? 0 : schedule.base_switches().back();
  const std::uint32_t floor = std::max(schedule.reserved_sender_end(), last_switch);
  std::uint32_t offset = std::max(requested, saturating_sub(floor, base.payload_start));

  const auto first_start = detail::checked_add(base.payload_start, offset, kOverflow);
  if (!first_start) return std::unexpected(first_start.error());
  // Rows are sorted and disjoint with their held cycles, so their outgoing
  // ends are sorted too.
  std::size_t next = senders.partition_point(
      [start = *first_start](const ScheduledSenderRow& row) { return outgoing_end_cycles(row) <= start; });
  for (;;) {
    const auto start = detail::checked_add(base.payload_start, offset, kOverflow);
    if (!start) return std::unexpected(start.error());
    const auto end = detail::checked_add(base.payload_end, offset, kOverflow);
    if (!end) return std::unexpected(end.error());
    while (next < senders.len() && outgoing_end_cycles(senders[next]) <= *start) ++next;
    if (next < senders.len() && senders[next].start_cycles < *end) {
      // Start the payload exactly where the overlapped row's payload (and
      // what it holds after it) ends.
      offset = outgoing_end_cycles(senders[next]) - base.payload_start;
      ++next;
      continue;
    }
    if (receive_control_at_send_start(schedule, *start)) {
      const auto later = detail::checked_add(offset, 1, kOverflow);
      if (!later) return std::unexpected(later.error());
      offset = *later;
      continue;
    }
    return offset;
  }
}

Result<std::uint32_t> earliest_receiver_offset(const TileProgramSchedule& schedule, const ReceiveRowTiming& base,
                                               std::uint32_t received_words, std::uint32_t requested,
                                               std::uint32_t teardown_delay) {
  std::uint32_t offset = requested;
  const std::optional<ReceiveStream>& stream = schedule.receive_stream();
  if (stream) {
    const auto behind = detail::offset_behind(base, *stream, offset);
    if (!behind) return std::unexpected(behind.error());
    offset = *behind;
  }
  for (;;) {
    auto window = scheduled_receive_window(base, offset, received_words, stream);
    if (!window) return std::unexpected(window.error());
    if (auto delayed = delay_teardown(*window, teardown_delay); !delayed) return std::unexpected(delayed.error());
    // The window differs from one offset to the next where it continues a
    // paired format, so each offset weighs its own.
    std::optional<detail::ReceiveFit::Superseding> superseding;
    if (stream) superseding.emplace(detail::ReceiveFit::Superseding{base.mode, *window, *stream});
    const detail::ReceiveFit::Skip skip = detail::ReceiveFit(schedule, window->events, superseding).skip(0);
    if (skip.cycles == 0) return offset;
    const auto later = detail::checked_add(offset, skip.cycles,
                                           skip.base_write ? ScheduleMessage::BaseControlCollisionOverflow
                                                           : ScheduleMessage::ReceiveOffsetOverflow);
    if (!later) return std::unexpected(later.error());
    offset = *later;
  }
}

Result<void> append_sender_at(TileProgramSchedule& schedule, const Row& row, const ScheduledPayloadTiming& base,
                              std::uint32_t schedule_offset, std::uint32_t held_cycles) {
  // A sender timing without a payload would take no interval of the timeline.
  if (base.payload_start >= base.payload_end) return schedule_error(ScheduleMessage::SenderPayload);
  const auto timing = base.at(schedule_offset);
  if (!timing) return std::unexpected(timing.error());
  const auto outgoing_end =
      detail::checked_add(timing->payload_end, held_cycles, ScheduleMessage::SenderEventHorizonOverflow);
  if (!outgoing_end) return std::unexpected(outgoing_end.error());
  if (!schedule.base_switches_.empty() && schedule.base_switches_.back() > timing->payload_start) {
    return schedule_error(ScheduleMessage::SendCrossesOutgoingBaseTransition);
  }
  Chunked<ScheduledSenderRow>& senders = schedule.senders_;
  const std::size_t index = senders.partition_point(
      [start = timing->payload_start](const ScheduledSenderRow& placed) { return placed.start_cycles < start; });
  const bool overlaps_previous = index > 0 && outgoing_end_cycles(senders[index - 1]) > timing->payload_start;
  const bool overlaps_next = index < senders.len() && senders[index].start_cycles < *outgoing_end;
  if (overlaps_previous || overlaps_next) return schedule_error(ScheduleMessage::OverlappingOutgoingMessages);
  if (receive_control_at_send_start(schedule, timing->payload_start)) {
    return schedule_error(ScheduleMessage::UnencodableInitialSendControl);
  }

  invalidate_encoding(schedule);
  schedule.dirty_senders_ = std::min(schedule.dirty_senders_, index);
  schedule.event_cycles_ = std::max({schedule.event_cycles_, timing->horizon, *outgoing_end});
  senders.insert(index, ScheduledSenderRow{row, timing->payload_start, timing->payload_end, held_cycles});
  return {};
}

Result<ScheduledReceiverWindow> append_receiver_at(TileProgramSchedule& schedule, const ReceiveRowTiming& base,
                                                   std::uint32_t schedule_offset, std::uint32_t received_words,
                                                   std::uint32_t teardown_delay) {
  const std::optional<ReceiveStream>& stream = schedule.receive_stream_;
  auto window = scheduled_receive_window(base, schedule_offset, received_words, stream);
  if (!window) return std::unexpected(window.error());
  if (auto delayed = delay_teardown(*window, teardown_delay); !delayed) return std::unexpected(delayed.error());
  const auto next_address = next_receive_address(*window, base.mode, received_words);
  if (!next_address) return std::unexpected(next_address.error());
  if (stream && !detail::starts_behind(*window, *stream)) {
    return schedule_error(ScheduleMessage::OverlappingReceiveStreams);
  }

  // Its controls are its own when the window behind no previous receive is
  // the same and it supersedes nothing of the previous one.
  bool self_contained = owns_all_controls(base, *window);

  invalidate_encoding(schedule);
  Chunked<ReceiveEvent>& events = schedule.receive_events_;
  if (stream) {
    // Closing events of the previous receive that this one supersedes lie
    // at its source end or format end, never earlier.
    const std::uint32_t earliest = std::min(stream->source_end_cycles, stream->format_end_cycles.value_or(kNoCycle));
    std::size_t index = first_event_from(events, earliest);
    while (index < events.len()) {
      if (replaces_receive_event(events[index], base.mode, *window, *stream)) {
        events.remove(index);
        schedule.dirty_events_ = std::min(schedule.dirty_events_, index);
        self_contained = false;
      } else {
        ++index;
      }
    }
  }
  insert_window_events(events, schedule.dirty_events_, window->events);
  schedule.event_cycles_ = std::max(schedule.event_cycles_, window->horizon);

  std::optional<std::uint32_t> format_end;
  if (base.format_end_cycles) {
    // The window shifted every row cycle by the offset without overflow.
    format_end = *base.format_end_cycles + schedule_offset;
  }
  schedule.receive_stream_ = ReceiveStream{base.mode,          base.paired_format(), format_end,
                                          window->source_end, window->payload_end,  *next_address};
  schedule.receive_slots_.push(
      ReceiveSlot{window->source_start, window->payload_start, *schedule.receive_stream_, self_contained});
  return window;
}

std::optional<ReceiveStream> receive_stream_before(const TileProgramSchedule& schedule, std::uint32_t source_start) {
  const Chunked<ReceiveSlot>& slots = schedule.receive_slots();
  if (slots.empty() || slots.last()->source_start < source_start) return schedule.receive_stream();
  const std::size_t next = slots.partition_point(
      [source_start](const ReceiveSlot& slot) { return slot.source_start < source_start; });
  if (next == 0) return std::nullopt;
  return slots[next - 1].stream;
}

Result<std::uint32_t> receive_source_start(const ReceiveRowTiming& base, std::uint32_t schedule_offset) {
  const std::optional<std::uint32_t> source = base.source_cycles ? base.source_cycles : base.format_start_cycles;
  if (!source) return schedule_error(ScheduleMessage::ReceiveSourceTiming);
  return detail::checked_add(*source, schedule_offset, ScheduleMessage::ReceiveOffsetOverflow);
}

Result<std::uint32_t> earliest_receiver_gap_offset(const TileProgramSchedule& schedule, const ReceiveRowTiming& base,
                                                   std::uint32_t received_words, std::uint32_t requested) {
  const Chunked<ReceiveSlot>& slots = schedule.receive_slots();
  if (base.mode != ReceiveMode::Ordinary || !base.source_cycles || !base.pointer_cycles || slots.empty()) {
    return earliest_receiver_offset(schedule, base, received_words, requested);
  }
  const std::uint32_t source = *base.source_cycles;
  // The gaps before the receives that select their sources after the
  // earliest selection this row could make.
  const auto first_source = detail::checked_add(source, requested, ScheduleMessage::ReceiveOffsetOverflow);
  if (!first_source) return std::unexpected(first_source.error());
  // A search from behind the tile's last receive has no gap to look at.
  if (slots.last()->source_start <= *first_source) {
    return earliest_receiver_offset(schedule, base, received_words, requested);
  }
  std::size_t next =
      slots.partition_point([start = *first_source](const ReceiveSlot& slot) { return slot.source_start <= start; });
  for (; next < slots.len(); ++next) {
    const ReceiveSlot& after = slots[next];
    const ReceiveStream* before = next > 0 ? &slots[next - 1].stream : nullptr;
    if (before != nullptr && before->mode != ReceiveMode::Ordinary) continue;
    const std::optional<std::uint32_t> last = detail::last_offset_before(base, received_words, after);
    if (!last) continue;
    std::uint32_t offset = requested;
    if (before != nullptr) {
      const auto behind = detail::offset_behind(base, *before, requested);
      if (!behind) return std::unexpected(behind.error());
      offset = *behind;
    }
    if (offset > *last) continue;
    // The window's events move with the offset, all alike.
    const std::uint32_t at = offset;
    const auto window = scheduled_receive_window(
        base, at, received_words, before != nullptr ? std::optional<ReceiveStream>(*before) : std::nullopt);
    if (!window) return std::unexpected(window.error());
    const auto free = first_free_offset(schedule, window->events, at, *last);
    if (free) return *free;
  }
  return earliest_receiver_offset(schedule, base, received_words, requested);
}

Result<ScheduledReceiverWindow> insert_receiver_at(TileProgramSchedule& schedule, const ReceiveRowTiming& base,
                                                   std::uint32_t schedule_offset, std::uint32_t received_words) {
  constexpr ScheduleMessage kOverlap = ScheduleMessage::OverlappingReceiveStreams;
  const auto source_start = receive_source_start(base, schedule_offset);
  if (!source_start) return std::unexpected(source_start.error());
  const Chunked<ReceiveSlot>& slots = schedule.receive_slots();
  const std::size_t next = slots.partition_point(
      [start = *source_start](const ReceiveSlot& slot) { return slot.source_start <= start; });
  if (base.mode != ReceiveMode::Ordinary || next == slots.len()) return schedule_error(kOverlap);
  const ReceiveSlot after = slots[next];
  const std::optional<ReceiveStream> previous =
      next > 0 ? std::optional<ReceiveStream>(slots[next - 1].stream) : std::nullopt;
  auto window = scheduled_receive_window(base, schedule_offset, received_words, previous);
  if (!window) return std::unexpected(window.error());
  const auto next_address = next_receive_address(*window, base.mode, received_words);
  if (!next_address) return std::unexpected(next_address.error());
  const bool behind_previous =
      !previous || (previous->mode == ReceiveMode::Ordinary && detail::starts_behind(*window, *previous));
  // The rules the gap search keeps, at this one offset.
  if (!behind_previous || !detail::ends_before(*window, after) ||
      detail::ReceiveFit(schedule, window->events).skip(0).cycles != 0) {
    return schedule_error(kOverlap);
  }

  invalidate_encoding(schedule);
  Chunked<ReceiveEvent>& events = schedule.receive_events_;
  insert_window_events(events, schedule.dirty_events_, window->events);
  schedule.event_cycles_ = std::max(schedule.event_cycles_, window->horizon);
  const ReceiveStream stream{base.mode, std::nullopt, std::nullopt, window->source_end, window->payload_end, *next_address};
  schedule.receive_slots_.insert(
      next, ReceiveSlot{window->source_start, window->payload_start, stream, owns_all_controls(base, *window)});
  return window;
}

Result<void> delay_teardown(ScheduledReceiverWindow& window, std::uint32_t delay) {
  if (delay == 0) return {};
  constexpr ScheduleMessage kOverflow = ScheduleMessage::ReceiveSourceTimingOverflow;
  const auto source_end = detail::checked_add(window.source_end, delay, kOverflow);
  if (!source_end) return std::unexpected(source_end.error());
  std::vector<ReceiveEvent> events = window.events;
  for (ReceiveEvent& event : events) {
    if (!detail::is_teardown(event.kind)) continue;
    const auto later = detail::checked_add(event.cycles, delay, kOverflow);
    if (!later) return std::unexpected(later.error());
    event.cycles = *later;
  }
  std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);
  if (auto valid = validate_receive_events(events); !valid) return std::unexpected(valid.error());
  window.events = std::move(events);
  window.source_end = *source_end;
  window.horizon = std::max(window.horizon, window.events.empty() ? 0 : window.events.back().cycles);
  window.horizon = std::max(window.horizon, window.source_end);
  return {};
}

Result<void> insert_base_switch(TileProgramSchedule& schedule, std::uint32_t effective_cycles,
                                std::uint32_t instruction) {
  // The write issues during the 13 cycles before the switch takes effect;
  // sends before it must have ended by then, and switches stay in order.
  const std::uint32_t write_start = detail::base_write_floor(schedule);
  const bool before_earlier_activity =
      effective_cycles < kExchangeBaseWriteAdvance || effective_cycles - kExchangeBaseWriteAdvance < write_start;
  if (before_earlier_activity) return schedule_error(ScheduleMessage::BaseSwitchOrder);

  invalidate_encoding(schedule);
  Chunked<ReceiveEvent>& events = schedule.receive_events_;
  // Behind every event already on its cycle.
  const std::size_t index = events.partition_point(
      [effective_cycles](const ReceiveEvent& placed) { return placed.cycles <= effective_cycles; });
  schedule.dirty_events_ = std::min(schedule.dirty_events_, index);
  events.insert(index, ReceiveEvent{effective_cycles, instruction, ReceiveEventKind::OutgoingBase});
  schedule.event_cycles_ = std::max(schedule.event_cycles_, effective_cycles);
  schedule.base_switches_.push_back(effective_cycles);
  return {};
}

void reserve_outgoing_until(TileProgramSchedule& schedule, std::uint32_t cycles) noexcept {
  invalidate_encoding(schedule);
  schedule.reserved_sender_end_ = std::max(schedule.reserved_sender_end_, cycles);
  schedule.event_cycles_ = std::max(schedule.event_cycles_, cycles);
}

void invalidate_encoding(TileProgramSchedule& schedule) noexcept {
  std::shared_ptr<const EncodedSchedule> held = schedule.encoded_.take();
  if (!held) return;
  schedule.encoding_prefix_ = std::move(held);
  schedule.dirty_senders_ = schedule.senders_.len();
  schedule.dirty_events_ = schedule.receive_events_.len();
}

}  // namespace vexil_exchange
