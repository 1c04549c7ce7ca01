// Receiver row timing: the receive events of a receiver row at an offset, and
// the window a receive occupies when placed behind a tile's previous receive.
#include <algorithm>
#include <cassert>
#include <ostream>

#include "detail/checked.hpp"
#include "detail/debug_record.hpp"
#include "detail/row_body.hpp"
#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange {
namespace {

constexpr ScheduleMessage kHorizonOverflow = ScheduleMessage::ReceiveEventHorizonOverflow;

// The XPIC kind of a selection value: neutral or source, paired or ordinary.
ReceiveEventKind xpic_kind(std::uint32_t xpic_value) noexcept {
  const bool neutral = detail::kXpicSelection.extract(xpic_value) == kNeutralSelection;
  const bool paired = detail::kXpicPairedFlag.extract(xpic_value) != 0;
  if (neutral) return paired ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::OrdinaryNeutral;
  return paired ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource;
}

ReceiveEventKind pic_kind(std::uint32_t pic_value) noexcept {
  return detail::kPicFormatFlag.extract(pic_value) != 0 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer;
}

// The control value of a PIC event's instruction: bits 0-17 of the pointer
// word address or of the format value.
std::uint32_t pic_operand(const ReceiveEvent& event) noexcept {
  return detail::kPicOperand.extract(event.instruction);
}

// The row's controls in row order, each at the cycle it takes effect, and
// the clock at the end of the timed body.
struct RowEvents {
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon = 0;
};

Result<RowEvents> read_row_events(const Row& row, std::size_t end, std::uint32_t schedule_offset) {
  RowEvents read;
  std::uint32_t clock = schedule_offset;
  for (std::size_t cursor = 1; cursor < end; cursor += detail::instruction_width(row[cursor])) {
    const std::uint32_t word = row[cursor];
    if (is_send_control_pair(word)) {
      // Both controls of the pair take effect one cycle after it issues,
      // the XPIC selection listed first.
      const std::uint32_t data = row[cursor + 1];
      const auto effect = detail::checked_add(clock, 1, kHorizonOverflow);
      if (!effect) return std::unexpected(effect.error());
      const std::uint32_t xpic = detail::kSendControlPairXpic.extract(data);
      read.events.push_back({*effect,
                             delay_xpic(0, detail::kXpicPairedFlag.extract(xpic), detail::kXpicSelection.extract(xpic)),
                             xpic_kind(xpic)});
      const std::uint32_t selector = detail::kSendControlPairPicFlag.extract(word);
      read.events.push_back({*effect, delay_pic(0, selector, detail::kSendControlPairPic.extract(data)),
                             selector != 0 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer});
      const auto advanced = detail::checked_add(clock, instruction_advance(word), kHorizonOverflow);
      if (!advanced) return std::unexpected(advanced.error());
      clock = *advanced;
      continue;
    }
    // A control delay writes its control when its delay ends.
    const auto advanced = detail::checked_add(clock, instruction_advance(word), kHorizonOverflow);
    if (!advanced) return std::unexpected(advanced.error());
    clock = *advanced;
    if (detail::is_form(detail::WordKind::PicDelay, word)) {
      read.events.push_back({clock, word, pic_kind(detail::kPicValue.extract(word))});
    } else if (detail::is_form(detail::WordKind::XpicDelay, word)) {
      read.events.push_back({clock, word, xpic_kind(detail::kXpicValue.extract(word))});
    }
  }
  read.horizon = clock;
  return read;
}

// Records `cycles` in `field`, which a row may set only once.
Result<void> set_once(std::optional<std::uint32_t>& field, std::uint32_t cycles, std::string_view repeated_error) {
  if (field) return schedule_error(repeated_error);
  field = cycles;
  return {};
}

// Fills the key-control cycles of `timing` from its events.
Result<void> classify_controls(ReceiveRowTiming& timing) {
  for (const ReceiveEvent& event : timing.events) {
    Result<void> set;
    switch (event.kind) {
      case ReceiveEventKind::OrdinarySource:
      case ReceiveEventKind::PairedSource:
        set = set_once(timing.source_cycles, event.cycles, "multiple receive sources");
        break;
      case ReceiveEventKind::OrdinaryNeutral:
      case ReceiveEventKind::PairedNeutral:
        set = set_once(timing.neutral_cycles, event.cycles, "multiple receive teardowns");
        break;
      case ReceiveEventKind::Pointer:
      case ReceiveEventKind::PairedPointer:
        set = set_once(timing.pointer_cycles, event.cycles, "multiple receive pointers");
        timing.pointer_address = pic_operand(event) << detail::kWordAddressShift;
        break;
      case ReceiveEventKind::Format:
        switch (pic_operand(event)) {
          case 0:
            set = set_once(timing.format_end_cycles, event.cycles, "multiple paired format ends");
            break;
          case 1:
          case 2:
            set = set_once(timing.format_start_cycles, event.cycles, "multiple paired format starts");
            break;
          default:
            set = schedule_error(ScheduleMessage::PairedReceiveFormatValue);
            break;
        }
        break;
      case ReceiveEventKind::OutgoingBase:
        // The row reader yields no base switch events; only the schedule
        // places them. Refused rather than asserted, so that no row a caller
        // passes can stop the process.
        set = schedule_error(ScheduleMessage::ReceiveRowBaseWrite);
        break;
    }
    if (!set) return set;
  }
  return {};
}

bool is_paired_selection(const ReceiveEvent& event) noexcept {
  return event.kind == ReceiveEventKind::PairedSource || event.kind == ReceiveEventKind::PairedNeutral;
}

}  // namespace

std::optional<std::uint32_t> ReceiveRowTiming::paired_format() const noexcept {
  if (!format_start_cycles) return std::nullopt;
  for (const ReceiveEvent& event : events) {
    if (event.kind == ReceiveEventKind::Format && event.cycles == *format_start_cycles && pic_operand(event) != 0) {
      return pic_operand(event);
    }
  }
  return std::nullopt;
}

Result<ReceiveRowTiming> receive_row_timing(const Row& row, std::uint32_t schedule_offset) {
  const auto end = detail::timed_body_end(row, "receive row entry", "receive row return");
  if (!end) return std::unexpected(end.error());
  auto read = read_row_events(row, *end, schedule_offset);
  if (!read) return std::unexpected(read.error());

  ReceiveRowTiming timing;
  timing.events = std::move(read->events);
  timing.horizon_cycles = read->horizon;
  if (auto classified = classify_controls(timing); !classified) return std::unexpected(classified.error());

  if (!timing.format_start_cycles && std::ranges::none_of(timing.events, is_paired_selection)) {
    if (!timing.source_cycles || !timing.neutral_cycles) return schedule_error(ScheduleMessage::IncompleteOrdinaryReceiveMux);
    timing.mode = ReceiveMode::Ordinary;
    return timing;
  }
  if (!timing.format_start_cycles || !timing.format_end_cycles) {
    return schedule_error(ScheduleMessage::IncompletePairedReceiveFormat);
  }
  timing.mode = ReceiveMode::Paired64;
  for (ReceiveEvent& event : timing.events) {
    if (event.kind == ReceiveEventKind::Pointer) event.kind = ReceiveEventKind::PairedPointer;
  }
  return timing;
}

Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base, std::uint32_t offset) {
  constexpr ScheduleMessage kOverflow = ScheduleMessage::ReceiveOffsetOverflow;
  ReceiveRowTiming shifted = base;
  for (ReceiveEvent& event : shifted.events) {
    const auto cycles = detail::checked_add(event.cycles, offset, kOverflow);
    if (!cycles) return std::unexpected(cycles.error());
    event.cycles = *cycles;
  }
  for (std::optional<std::uint32_t>* field : {&shifted.neutral_cycles, &shifted.source_cycles,
                                              &shifted.format_start_cycles, &shifted.format_end_cycles,
                                              &shifted.pointer_cycles}) {
    if (!*field) continue;
    const auto cycles = detail::checked_add(**field, offset, kOverflow);
    if (!cycles) return std::unexpected(cycles.error());
    *field = *cycles;
  }
  const auto horizon = detail::checked_add(shifted.horizon_cycles, offset, kOverflow);
  if (!horizon) return std::unexpected(horizon.error());
  shifted.horizon_cycles = *horizon;
  return shifted;
}

namespace {

// The latest cycle a row timing holds: its events, its key controls and its
// horizon. A timing shifted by an offset stays below 2^32 when this does.
[[nodiscard]] std::uint32_t latest_cycle(const ReceiveRowTiming& timing) noexcept {
  std::uint32_t latest = timing.horizon_cycles;
  for (const ReceiveEvent& event : timing.events) latest = std::max(latest, event.cycles);
  for (const std::optional<std::uint32_t>& field : {timing.neutral_cycles, timing.source_cycles,
                                                    timing.format_start_cycles, timing.format_end_cycles,
                                                    timing.pointer_cycles}) {
    if (field) latest = std::max(latest, *field);
  }
  return latest;
}

// Sorts a window's few events by cycle, keeping the row order on one cycle,
// without the buffer a library stable sort would allocate.
void sort_by_cycle(std::vector<ReceiveEvent>& events) noexcept {
  for (std::size_t i = 1; i < events.size(); ++i) {
    const ReceiveEvent event = events[i];
    std::size_t j = i;
    for (; j > 0 && events[j - 1].cycles > event.cycles; --j) events[j] = events[j - 1];
    events[j] = event;
  }
}

}  // namespace

Result<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                                                         std::uint32_t received_words,
                                                         const std::optional<ReceiveStream>& previous) {
  // The row is read at `schedule_offset` by shifting each cycle as it is
  // used (the same as receive_row_timing_from_base, without copying the
  // row's events on every offset a search tries).
  if (auto shifted = detail::checked_add(latest_cycle(base), schedule_offset, ScheduleMessage::ReceiveOffsetOverflow);
      !shifted) {
    return std::unexpected(shifted.error());
  }
  const auto at = [schedule_offset](std::uint32_t cycles) { return cycles + schedule_offset; };

  ScheduledReceiverWindow window;
  const std::optional<std::uint32_t> source_start = base.source_cycles ? base.source_cycles : base.format_start_cycles;
  if (!source_start) return schedule_error(ScheduleMessage::ReceiveSourceTiming);
  window.source_start = at(*source_start);
  const auto source_end = detail::checked_add(window.source_start, received_words, ScheduleMessage::ReceiveSourceTimingOverflow);
  if (!source_end) return std::unexpected(source_end.error());
  window.source_end = *source_end;

  const std::optional<std::uint32_t> format_start = base.format_start_cycles.transform(at);
  const std::optional<std::uint32_t> format = base.paired_format();
  window.continues_format = format && previous && previous->paired_format == format &&
                            previous->format_end_cycles == format_start;
  // The previous ordinary receive left the incoming pointer exactly where
  // this one wants it, so no new pointer is written.
  const bool pointer_carried_over = base.mode == ReceiveMode::Ordinary && previous &&
                                    previous->mode == ReceiveMode::Ordinary && previous->next_address &&
                                    previous->next_address == base.pointer_address;

  if (!base.pointer_cycles) return schedule_error(ScheduleMessage::ReceivePointerEvent);
  window.payload_start = at(*base.pointer_cycles);
  const auto payload_end = detail::checked_add(window.payload_start, received_words, ScheduleMessage::ReceivePayloadTimingOverflow);
  if (!payload_end) return std::unexpected(payload_end.error());
  window.payload_end = *payload_end;
  window.horizon = std::max(at(base.horizon_cycles), std::max(window.source_end, window.payload_end));

  window.events.reserve(base.events.size());
  for (ReceiveEvent event : base.events) {
    event.cycles = at(event.cycles);
    if (event.kind == ReceiveEventKind::OrdinaryNeutral) {
      // An ordinary teardown happens exactly when the source selection ends.
      event.cycles = window.source_end;
    } else if (event.kind == ReceiveEventKind::Pointer && pointer_carried_over) {
      continue;
    } else if (event.kind == ReceiveEventKind::Format && window.continues_format && event.cycles == format_start &&
               pic_operand(event) != 0) {
      continue;
    }
    window.events.push_back(event);
  }
  sort_by_cycle(window.events);
  if (auto valid = validate_receive_events(window.events); !valid) return std::unexpected(valid.error());
  window.pointer_address = base.pointer_address;
  return window;
}

std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing) {
  return detail::DebugRecord(out, "ReceiveRowTiming")
      .field("mode", timing.mode)
      .field("events", timing.events)
      .field("neutral_cycles", timing.neutral_cycles)
      .field("source_cycles", timing.source_cycles)
      .field("format_start_cycles", timing.format_start_cycles)
      .field("format_end_cycles", timing.format_end_cycles)
      .field("pointer_cycles", timing.pointer_cycles)
      .field("horizon_cycles", timing.horizon_cycles)
      .field("pointer_address", timing.pointer_address)
      .finish();
}

std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window) {
  return detail::DebugRecord(out, "ScheduledReceiverWindow")
      .field("continues_format", window.continues_format)
      .field("events", window.events)
      .field("source_start", window.source_start)
      .field("source_end", window.source_end)
      .field("payload_start", window.payload_start)
      .field("payload_end", window.payload_end)
      .field("horizon", window.horizon)
      .field("pointer_address", window.pointer_address)
      .finish();
}

}  // namespace vexil_exchange
