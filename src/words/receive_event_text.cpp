// Text forms of receive events, for listings and test failures.
#include <ostream>
#include <string_view>

#include "vexil_exchange/words/receive_events.hpp"

namespace vexil_exchange {

// Turns receive events into text in layers: an event prints its three fields and passes its kind
// to the kind's stream operator, which takes the name from to_string as a view of a string
// literal, so no text is allocated or owned.
std::string_view to_string(ReceiveEventKind kind) noexcept {
  switch (kind) {
    case ReceiveEventKind::OrdinarySource:
      return "OrdinarySource";
    case ReceiveEventKind::OrdinaryNeutral:
      return "OrdinaryNeutral";
    case ReceiveEventKind::PairedSource:
      return "PairedSource";
    case ReceiveEventKind::PairedNeutral:
      return "PairedNeutral";
    case ReceiveEventKind::PairedPointer:
      return "PairedPointer";
    case ReceiveEventKind::Pointer:
      return "Pointer";
    case ReceiveEventKind::Format:
      return "Format";
    case ReceiveEventKind::OutgoingBase:
      return "OutgoingBase";
  }
  // Reached when the value matches none of the cases, for example after a cast from an integer.
  return "ReceiveEventKind(?)";
}

std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind) { return out << to_string(kind); }

std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event) {
  return out << "ReceiveEvent { cycles: " << event.cycles << ", instruction: " << event.instruction
             << ", kind: " << event.kind << " }";
}

}  // namespace vexil_exchange
