// Receive modes and streams, and the supersession of a previous receive's
// closing events.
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
