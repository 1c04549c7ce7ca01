// Where a receive fits on a tile: the stream rule and the control rule,
// asked by every search and placement of a receive.
#include "detail/receive_fit.hpp"

#include "detail/checked.hpp"

#include <algorithm>
#include <cassert>

namespace vexil_exchange::detail {
namespace {

// The index of the first event that takes effect on or after `cycles`.
std::size_t first_event_from(const Chunked<ReceiveEvent>& events, std::uint32_t cycles) {
  // Most searches look behind the tile's last control.
  if (events.empty() || events.last()->cycles < cycles) return events.len();
  return events.partition_point([cycles](const ReceiveEvent& event) { return event.cycles < cycles; });
}

}  // namespace

std::uint32_t base_write_floor(const TileProgramSchedule& schedule) noexcept {
  const std::uint32_t last_send_end = schedule.senders().empty() ? 0 : schedule.senders().last()->end_cycles;
  const std::uint32_t last_switch = schedule.base_switches().empty() ? 0 : schedule.base_switches().back();
  return std::max(last_send_end, last_switch);
}

Result<std::uint32_t> earliest_base_switch(const TileProgramSchedule& schedule, std::uint32_t write_start) {
  const Chunked<ReceiveEvent>& events = schedule.receive_events();
  std::size_t index =
      events.partition_point([write_start](const ReceiveEvent& event) { return event.cycles <= write_start; });
  for (;;) {
    const auto effective =
        checked_add(write_start, kExchangeBaseWriteAdvance, ScheduleMessage::BaseSwitchHorizonOverflow);
    if (!effective) return std::unexpected(effective.error());
    if (index == events.len() || !in_base_write(*effective, events[index].cycles)) return *effective;
    // That control's instruction would issue during the write: the write
    // starts on its cycle instead, behind every control there.
    write_start = events[index].cycles;
    while (index < events.len() && events[index].cycles <= write_start) ++index;
  }
}

Result<std::uint32_t> offset_behind(const ReceiveRowTiming& base, const ReceiveStream& previous,
                                    std::uint32_t requested) {
  std::uint32_t offset = requested;
  const std::optional<std::uint32_t> source = base.source_cycles ? base.source_cycles : base.format_start_cycles;
  if (!source) return schedule_error(ScheduleMessage::ReceiveSourceTiming);
  offset = std::max(offset, saturating_sub(previous.source_end_cycles, *source));
  if (previous.mode == ReceiveMode::Ordinary && base.format_start_cycles) {
    // A paired format starts only after the previous ordinary payload drained.
    offset = std::max(offset, saturating_sub(previous.pointer_end_cycles, *base.format_start_cycles));
  }
  if (!base.pointer_cycles) return schedule_error(ScheduleMessage::ReceivePointerEvent);
  return std::max(offset, saturating_sub(previous.pointer_end_cycles, *base.pointer_cycles));
}

bool starts_behind(const ScheduledReceiverWindow& window, const ReceiveStream& previous) noexcept {
  return window.source_start >= previous.source_end_cycles && window.payload_start >= previous.pointer_end_cycles;
}

namespace {

// A receive may go into the gap before `after` only when nothing of `after`
// relies on the receive before it.
bool opens_gap(const ReceiveSlot& after) noexcept {
  return after.self_contained && after.stream.mode == ReceiveMode::Ordinary;
}

}  // namespace

bool ends_before(const ScheduledReceiverWindow& window, const ReceiveSlot& after) noexcept {
  return opens_gap(after) && window.source_end <= after.source_start && window.payload_end <= after.payload_start;
}

std::optional<std::uint32_t> last_offset_before(const ReceiveRowTiming& base, std::uint32_t received_words,
                                                const ReceiveSlot& after) noexcept {
  assert(base.source_cycles && base.pointer_cycles && "an ordinary row selects a source and sets a pointer");
  if (!opens_gap(after)) return std::nullopt;
  const std::uint64_t source_need = std::uint64_t{*base.source_cycles} + received_words;
  const std::uint64_t payload_need = std::uint64_t{*base.pointer_cycles} + received_words;
  if (after.source_start < source_need || after.payload_start < payload_need) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(after.source_start - source_need, after.payload_start - payload_need));
}

ReceiveFit::ReceiveFit(const TileProgramSchedule& schedule, std::span<const ReceiveEvent> events,
                       std::optional<Superseding> superseding)
    : schedule_(schedule),
      events_(events),
      superseding_(superseding),
      many_(events.size() > kFewEvents ? events.size() : 0),
      cursors_(events.size() > kFewEvents ? std::span<Cursor>(many_) : std::span<Cursor>(few_)) {}

void ReceiveFit::place(std::size_t j) {
  // Cursors start at each event's own cycle, found when first needed. A
  // receive's events come in cycle order, so an event's cursors start from
  // those of the event before it and walk on (collides and skip walk them);
  // only the first event searches the tile.
  Cursor& cursor = cursors_[j];
  const std::uint32_t cycles = events_[j].cycles;
  if (j > 0 && cursors_[j - 1].placed && events_[j - 1].cycles <= cycles) {
    cursor = cursors_[j - 1];
    return;
  }
  const std::uint32_t earliest_start = saturating_sub(cycles, 1);
  cursor.event = first_event_from(schedule_.receive_events(), cycles);
  const Chunked<ScheduledSenderRow>& senders = schedule_.senders();
  if (!senders.empty() && senders.last()->start_cycles < earliest_start) {
    cursor.sender = senders.len();
  } else if (!senders.empty()) {
    cursor.sender = senders.partition_point(
        [earliest_start](const ScheduledSenderRow& row) { return row.start_cycles < earliest_start; });
  }
  const std::vector<std::uint32_t>& switches = schedule_.base_switches();
  cursor.base_switch = static_cast<std::size_t>(std::ranges::lower_bound(switches, cycles) - switches.begin());
  cursor.placed = true;
}

bool ReceiveFit::collides(std::size_t j, std::uint32_t cycles, bool superseded_here) {
  Cursor& cursor = cursors_[j];
  const Chunked<ReceiveEvent>& placed = schedule_.receive_events();
  ReceiveEvent moved = events_[j];
  moved.cycles = cycles;
  while (cursor.event < placed.len() && placed[cursor.event].cycles < cycles) ++cursor.event;
  for (std::size_t i = cursor.event; i < placed.len() && placed[i].cycles == cycles; ++i) {
    const bool superseded =
        superseded_here && replaces_receive_event(placed[i], superseding_->mode, superseding_->window,
                                                  superseding_->previous);
    if (!superseded && !receive_events_can_share_instruction(moved, placed[i])) return true;
  }
  const Chunked<ScheduledSenderRow>& senders = schedule_.senders();
  const std::uint32_t earliest_start = saturating_sub(cycles, 1);
  while (cursor.sender < senders.len() && senders[cursor.sender].start_cycles < earliest_start) ++cursor.sender;
  return cursor.sender < senders.len() && at_send_start(senders[cursor.sender].start_cycles, cycles);
}

ReceiveFit::Skip ReceiveFit::skip(std::uint64_t distance) {
  const std::vector<std::uint32_t>& switches = schedule_.base_switches();
  // A write of a base switch: every event moves past the switch whose write
  // it lies in, so the smallest move that clears them all is the largest.
  std::uint32_t shift = 0;
  for (std::size_t j = 0; j < events_.size(); ++j) {
    Cursor& cursor = cursors_[j];
    if (!cursor.placed) place(j);
    const auto cycles = static_cast<std::uint32_t>(events_[j].cycles + distance);
    while (cursor.base_switch < switches.size() && switches[cursor.base_switch] < cycles) ++cursor.base_switch;
    if (cursor.base_switch < switches.size() && in_base_write(switches[cursor.base_switch], cycles)) {
      shift = std::max(shift, switches[cursor.base_switch] - cycles + 1);
    }
  }
  if (shift != 0) return {shift, true};
  const bool superseded_here = superseding_.has_value() && distance == 0;
  assert((distance == 0 || !superseding_) && "a superseding window is weighed where it lies");
  for (std::size_t j = 0; j < events_.size(); ++j) {
    if (collides(j, static_cast<std::uint32_t>(events_[j].cycles + distance), superseded_here)) return {1, false};
  }
  return {};
}

}  // namespace vexil_exchange::detail
