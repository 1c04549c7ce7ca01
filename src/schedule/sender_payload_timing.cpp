// Sender payload timing: the payload interval and horizon of a sender row at
// an offset, and the length in cycles of any word sequence.
#include <ostream>

#include "detail/checked.hpp"
#include "detail/debug_record.hpp"
#include "detail/row_body.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {
namespace {

// Walks exchange instructions and adds up their cycle advances with overflow checks. A sender row
// is timed over its body, which gives the cycle its first payload send starts, the cycle its last
// one ends and the horizon where the body ends. That timing can then be moved by an offset without
// walking the row again. A plain word sequence yields only its total.
constexpr ScheduleMessage kSenderOverflow = ScheduleMessage::SenderEventHorizonOverflow;

// Sums the advances of `words`, stepping over the data word of each SENDPICP.
template <std::ranges::random_access_range Words>
Result<std::uint32_t> event_cycles(const Words& words) {
  std::uint32_t sum = 0;
  const std::size_t size = std::ranges::size(words);
  // Counts from word 0, whereas the walk over a sender row starts behind its entry word. An empty
  // sequence gives 0.
  for (std::size_t cursor = 0; cursor < size; cursor += detail::instruction_width(words[cursor])) {
    const auto next = detail::checked_add(sum, instruction_advance(words[cursor]), ScheduleMessage::PlanEventHorizonOverflow);
    if (!next) return std::unexpected(next.error());
    sum = *next;
  }
  return sum;
}

}  // namespace

// One checked addition covers all three cycles only while neither payload cycle lies above the
// horizon. Timings from scheduled_sender_timing keep to this because their clock never runs
// backwards.
Result<ScheduledPayloadTiming> ScheduledPayloadTiming::at(std::uint32_t offset) const {
  const auto shifted_horizon = detail::checked_add(horizon, offset, kSenderOverflow);
  if (!shifted_horizon) return std::unexpected(shifted_horizon.error());
  // The payload cycles are not above the horizon, so they cannot overflow.
  return ScheduledPayloadTiming{payload_start + offset, payload_end + offset, *shifted_horizon};
}

// With offset 10 and body advances 3, 5 (payload), 2, 4 (payload), 1, the payload runs from 13 to
// 24 and the horizon is 25. The 2 cycles between the sends count as part of the interval.
Result<ScheduledPayloadTiming> scheduled_sender_timing(const Row& row, std::uint32_t schedule_offset) {
  const auto end = detail::timed_body_end(row, "sender row entry", "sender row return");
  if (!end) return std::unexpected(end.error());
  std::uint32_t clock = schedule_offset;
  std::optional<std::uint32_t> payload_start;
  std::uint32_t payload_end = 0;
  for (std::size_t cursor = 1; cursor < *end; cursor += detail::instruction_width(row[cursor])) {
    const std::uint32_t word = row[cursor];
    const auto advanced = detail::checked_add(clock, instruction_advance(word), kSenderOverflow);
    if (!advanced) return std::unexpected(advanced.error());
    if (is_payload_send(word)) {
      // Only the first payload send sets the start, while each later one moves the end. The
      // optional is needed because cycle 0 is a valid start.
      if (!payload_start) payload_start = clock;
      payload_end = *advanced;
    }
    clock = *advanced;
  }
  if (!payload_start) return schedule_error(ScheduleMessage::SenderPayload);
  return ScheduledPayloadTiming{*payload_start, payload_end, clock};
}

Result<std::uint32_t> plan_event_cycles(std::span<const std::uint32_t> words) { return event_cycles(words); }

Result<std::uint32_t> plan_event_cycles(const Chunked<std::uint32_t>& words) { return event_cycles(words); }

std::ostream& operator<<(std::ostream& out, const ScheduledPayloadTiming& timing) {
  return detail::DebugRecord(out, "ScheduledPayloadTiming")
      .field("payload_start", timing.payload_start)
      .field("payload_end", timing.payload_end)
      .field("horizon", timing.horizon)
      .finish();
}

std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing) {
  return detail::DebugRecord(out, "PhaseTransferTiming")
      .field("payload_start", timing.payload_start)
      .field("payload_end", timing.payload_end)
      .field("sender_horizon", timing.sender_horizon)
      .field("receivers", timing.receivers)
      .field("horizon", timing.horizon)
      .finish();
}

}  // namespace vexil_exchange
