// Receive event classification, the rule for events sharing one instruction,
// and the supersession of a previous receive's closing events.
#include <ostream>

#include "detail/debug_record.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange {

std::string_view to_string(ReceiveMode mode) noexcept {
  switch (mode) {
    case ReceiveMode::Ordinary:
      return "Ordinary";
    case ReceiveMode::Paired64:
      return "Paired64";
  }
  return "ReceiveMode(?)";
}

std::ostream& operator<<(std::ostream& out, ReceiveMode mode) { return out << to_string(mode); }

std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream) {
  return detail::DebugRecord(out, "ReceiveStream")
      .field("mode", stream.mode)
      .field("paired_format", stream.paired_format)
      .field("format_end_cycles", stream.format_end_cycles)
      .field("source_end_cycles", stream.source_end_cycles)
      .field("pointer_end_cycles", stream.pointer_end_cycles)
      .field("next_address", stream.next_address)
      .finish();
}

std::uint32_t issue_start(const ReceiveEvent& event) noexcept {
  const std::uint32_t lead = event.kind == ReceiveEventKind::OutgoingBase ? kExchangeBaseWriteAdvance : 1;
  return event.cycles > lead ? event.cycles - lead : 0;
}

bool receive_events_can_share_instruction(const ReceiveEvent& left, const ReceiveEvent& right) noexcept {
  if (left.cycles != right.cycles) return false;
  const auto pointer_with_ordinary_selection = [](const ReceiveEvent& pointer, const ReceiveEvent& selection) {
    return pointer.kind == ReceiveEventKind::Pointer && (selection.kind == ReceiveEventKind::OrdinarySource ||
                                                          selection.kind == ReceiveEventKind::OrdinaryNeutral);
  };
  return pointer_with_ordinary_selection(left, right) || pointer_with_ordinary_selection(right, left);
}

bool replaces_receive_event(const ReceiveEvent& existing, ReceiveMode mode, const ScheduledReceiverWindow& window,
                            const ReceiveStream& previous) noexcept {
  // A continued paired format stays on, so the previous format end goes.
  if (window.continues_format && existing.kind == ReceiveEventKind::Format &&
      previous.format_end_cycles == existing.cycles) {
    return true;
  }
  // A teardown exactly where the next source of the same mode is selected is
  // pointless: the new selection overwrites it on that cycle.
  if (window.source_start != previous.source_end_cycles || existing.cycles != previous.source_end_cycles) {
    return false;
  }
  switch (previous.mode) {
    case ReceiveMode::Ordinary:
      return mode == ReceiveMode::Ordinary && existing.kind == ReceiveEventKind::OrdinaryNeutral;
    case ReceiveMode::Paired64:
      return mode == ReceiveMode::Paired64 && existing.kind == ReceiveEventKind::PairedNeutral &&
             window.continues_format;
  }
  return false;
}

}  // namespace vexil_exchange
