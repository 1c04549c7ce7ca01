// Tile program validation: a tile's encoded program decoded and compared,
// cycle by cycle, with the schedule it was encoded from - its length, its
// outgoing base writes, its incoming controls and its outgoing sends.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "detail/word_fields.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

namespace {

// A control and the cycle at which it takes effect.
struct TimedControl {
  std::uint32_t cycle = 0;
  IncomingControl control;

  friend bool operator==(const TimedControl&, const TimedControl&) = default;
};

// Cycle first, then Pic before Xpic, then value: two controls of one cycle
// compare equal whatever order the program wrote them in.
[[nodiscard]] bool control_before(const TimedControl& a, const TimedControl& b) noexcept {
  return std::tuple(a.cycle, control_key(a.control)) < std::tuple(b.cycle, control_key(b.control));
}

// An outgoing send of the program: its cycles [start, end).
struct SendInterval {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The outgoing base writes, as (effective cycle, instruction word).
using BaseWrite = std::pair<std::uint32_t, std::uint32_t>;

// The control a receive event writes; none for an outgoing base switch.
[[nodiscard]] std::optional<IncomingControl> expected_control(const ReceiveEvent& event) noexcept {
  if (is_xpic(event.kind)) {
    return IncomingControl{IncomingControlStream::Xpic, detail::kXpicValue.extract(event.instruction)};
  }
  if (is_pic(event.kind)) {
    return IncomingControl{IncomingControlStream::Pic, detail::kPicValue.extract(event.instruction)};
  }
  return std::nullopt;
}

// `(10, IncomingControl { stream: Pic, value: 5 })`.
void write_timed_control(std::ostream& out, const TimedControl& timed) {
  out << '(' << timed.cycle << ", " << timed.control << ')';
}

// `Some(element)` for the element at `index`, or `None` past the end.
[[nodiscard]] std::string element_text(const std::vector<TimedControl>& list, std::size_t index) {
  if (index >= list.size()) return "None";
  std::ostringstream out;
  out << "Some(";
  write_timed_control(out, list[index]);
  out << ')';
  return out.str();
}

// `Some([element, ...])` for the elements from `start` up to but excluding
// the smaller of `end` and the list's length, or `None` when that range is
// empty or reversed.
[[nodiscard]] std::string window_text(const std::vector<TimedControl>& list, std::size_t start,
                                      std::size_t end) {
  const std::size_t stop = std::min(end, list.size());
  if (start >= stop) return "None";
  std::ostringstream out;
  out << "Some([";
  for (std::size_t index = start; index < stop; ++index) {
    if (index != start) out << ", ";
    write_timed_control(out, list[index]);
  }
  out << "])";
  return out.str();
}

// Logs where the program's controls and the schedule's first differ, with
// up to three agreeing controls before that position and the differing ones
// after it.
void log_control_mismatch(std::size_t tile, const std::vector<TimedControl>& actual,
                          const std::vector<TimedControl>& expected) {
  log_event(LogLevel::Debug, kLogTargetDiagnostic, "encoded incoming controls differ from the phase schedule", [&] {
    const std::size_t shorter = std::min(actual.size(), expected.size());
    const auto common = static_cast<std::ptrdiff_t>(shorter);
    const auto differ =
        std::ranges::mismatch(actual.begin(), actual.begin() + common, expected.begin(), expected.begin() + common);
    const auto first_mismatch = static_cast<std::size_t>(differ.in1 - actual.begin());
    constexpr std::size_t kBefore = 3;
    constexpr std::size_t kFrom = 4;
    const std::size_t window_start = first_mismatch - std::min(first_mismatch, kBefore);
    const std::size_t window_end = std::min(first_mismatch + kFrom, std::max(actual.size(), expected.size()));
    return std::vector<LogField>{
        {"tile", std::uint64_t{tile}},
        {"first_mismatch", std::uint64_t{first_mismatch}},
        {"actual_len", std::uint64_t{actual.size()}},
        {"expected_len", std::uint64_t{expected.size()}},
        {"actual", element_text(actual, first_mismatch)},
        {"expected", element_text(expected, first_mismatch)},
        {"actual_window", window_text(actual, window_start, window_end)},
        {"expected_window", window_text(expected, window_start, window_end)},
    };
  });
}

// The controls the program writes, each on the cycle it takes effect: a
// delay's control when the delay ends, a send's controls one cycle after the
// send starts.
[[nodiscard]] std::vector<TimedControl> actual_controls(const PlanProgramDiagnostic& diagnostic) {
  std::vector<TimedControl> controls;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    if (const auto* written = instruction.operation.get_if<PlanOperation::IncomingControl>()) {
      controls.push_back({instruction.end_cycle, written->control});
    } else if (const auto* send = instruction.operation.get_if<PlanOperation::Send>()) {
      // A send occupies at least one cycle, so its start + 1 is at most its end.
      assert(instruction.start_cycle < instruction.end_cycle && "a send lasts at least one cycle");
      for (const IncomingControl& control : send->controls) {
        controls.push_back({instruction.start_cycle + 1, control});
      }
    }
  }
  std::ranges::sort(controls, control_before);
  return controls;
}

[[nodiscard]] std::vector<TimedControl> expected_controls(const Chunked<ReceiveEvent>& events) {
  std::vector<TimedControl> controls;
  controls.reserve(events.len());
  for (const ReceiveEvent& event : events) {
    if (const auto control = expected_control(event)) controls.push_back({event.cycles, *control});
  }
  std::ranges::sort(controls, control_before);
  return controls;
}

// The program's outgoing sends in program order: every send but those whose
// send control is present and zero (a send that moves no data outward).
[[nodiscard]] std::vector<SendInterval> actual_sends(const PlanProgramDiagnostic& diagnostic) {
  std::vector<SendInterval> sends;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    const auto* send = instruction.operation.get_if<PlanOperation::Send>();
    if (send == nullptr || send->send_control == std::optional<std::uint8_t>{0}) continue;
    sends.push_back({instruction.start_cycle, instruction.end_cycle});
  }
  return sends;
}

// Every scheduled row's payload interval is covered by an unbroken chain of
// the sends that overlap it, from its first cycle to its end. `sends` are in
// program order, so their starts and ends both increase and the sends
// overlapping a row are one run of them.
[[nodiscard]] bool rows_covered(const Chunked<ScheduledSenderRow>& rows,
                                const std::vector<SendInterval>& sends) {
  for (const ScheduledSenderRow& row : rows) {
    const auto before_row = [&](const SendInterval& s) { return s.end <= row.start_cycles; };
    auto send = std::ranges::partition_point(sends, before_row);
    std::uint32_t reached = row.start_cycles;
    bool any = false;
    for (; send != sends.end() && send->start < row.end_cycles; ++send) {
      if (send->start != reached) return false;
      reached = send->end;
      any = true;
    }
    if (!any || reached != row.end_cycles) return false;
  }
  return true;
}

// Every send lies inside some scheduled row's payload interval. The rows
// are taken in order of their starts with the furthest end reached so far,
// so the check does not rely on the rows being sorted or disjoint.
[[nodiscard]] bool sends_inside_rows(const Chunked<ScheduledSenderRow>& rows,
                                     const std::vector<SendInterval>& sends) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reach;  // (row start, furthest end of rows up to it)
  reach.reserve(rows.len());
  for (const ScheduledSenderRow& row : rows) reach.emplace_back(row.start_cycles, row.end_cycles);
  std::ranges::sort(reach);
  for (std::size_t i = 1; i < reach.size(); ++i) reach[i].second = std::max(reach[i].second, reach[i - 1].second);
  return std::ranges::all_of(sends, [&](const SendInterval& send) {
    const auto after = std::ranges::partition_point(reach, [&](const auto& r) { return r.first <= send.start; });
    return after != reach.begin() && send.end <= std::prev(after)->second;
  });
}

}  // namespace

Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                                    std::span<const std::uint32_t> words) {
  auto diagnostic = diagnose_plan_program(words, std::nullopt);
  if (!diagnostic) return std::unexpected(diagnostic.error());

  if (diagnostic->event_cycles != schedule.event_cycles()) return schedule_error(ScheduleMessage::EncodedTileHorizonMismatch);

  // An exchange program holds exchange words, set-immediates and base
  // writes only; any other word, scalar or unrecognised, is refused.
  const auto is_unknown = [](const DecodedPlanInstruction& i) {
    return i.operation.variant.index() >= PlanOperation::Variant{PlanOperation::Unknown{}}.index();
  };
  if (std::ranges::any_of(diagnostic->instructions, is_unknown)) {
    return schedule_error(ScheduleMessage::UnknownEncodedExchangeInstruction);
  }

  // Outgoing base writes, compared with the instruction word itself; writes
  // of the incoming base belong to no schedule event and are not compared.
  std::vector<BaseWrite> actual_bases;
  for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
    const auto* write = instruction.operation.get_if<PlanOperation::WriteBase>();
    if (write != nullptr && !write->incoming) {
      actual_bases.emplace_back(instruction.end_cycle, words[instruction.word_offset]);
    }
  }
  std::vector<BaseWrite> expected_bases;
  for (const ReceiveEvent& event : schedule.receive_events()) {
    if (event.kind == ReceiveEventKind::OutgoingBase) expected_bases.emplace_back(event.cycles, event.instruction);
  }
  if (actual_bases != expected_bases) return schedule_error(ScheduleMessage::EncodedOutgoingBaseMismatch);

  const std::vector<TimedControl> actual = actual_controls(*diagnostic);
  const std::vector<TimedControl> expected = expected_controls(schedule.receive_events());
  if (actual != expected) {
    log_control_mismatch(tile, actual, expected);
    return schedule_error(ScheduleMessage::EncodedIncomingControlMismatch);
  }

  const std::vector<SendInterval> sends = actual_sends(*diagnostic);
  if (!rows_covered(schedule.senders(), sends)) return schedule_error(ScheduleMessage::EncodedSenderIntervalMismatch);
  if (!sends_inside_rows(schedule.senders(), sends)) return schedule_error(ScheduleMessage::UnexpectedEncodedOutgoingInterval);

  return diagnostic;
}

}  // namespace vexil_exchange
