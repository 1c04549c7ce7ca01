// Text forms of the tile schedule record, for listings and test failures.
#include <cstdint>
#include <ios>
#include <ostream>

#include "detail/debug_record.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

namespace {

// A row's words in hex: `[0x41800003, 0x40A0001E, ...]`.
struct HexRow {
  const Row& row;
};
std::ostream& operator<<(std::ostream& out, HexRow hex) {
  const auto flags = out.flags();
  out << std::hex << std::uppercase << '[';
  for (std::size_t i = 0; i < hex.row.size(); ++i) out << (i == 0 ? "0x" : ", 0x") << hex.row[i];
  out.flags(flags);
  return out << ']';
}

// Only whether an encoding is held: its words are long and listed elsewhere.
struct EncodingPresence {
  bool held;
};
std::ostream& operator<<(std::ostream& out, EncodingPresence presence) {
  return out << (presence.held ? "Some(EncodedSchedule)" : "None");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender) {
  detail::DebugRecord record(out, "ScheduledSenderRow");
  record.field("row", HexRow{sender.row})
      .field("start_cycles", sender.start_cycles)
      .field("end_cycles", sender.end_cycles);
  // Only a loopback send whose own teardown comes late holds cycles; every
  // other row reads as it always has.
  if (sender.held_cycles != 0) record.field("held_cycles", sender.held_cycles);
  return record.finish();
}

std::ostream& operator<<(std::ostream& out, const ReceiveSlot& slot) {
  return detail::DebugRecord(out, "ReceiveSlot")
      .field("source_start", slot.source_start)
      .field("payload_start", slot.payload_start)
      .field("stream", slot.stream)
      .field("self_contained", slot.self_contained)
      .finish();
}

std::ostream& operator<<(std::ostream& out, const TileProgramSchedule& schedule) {
  return detail::DebugRecord(out, "TileProgramSchedule")
      .field("senders", schedule.senders())
      .field("reserved_sender_end", schedule.reserved_sender_end())
      .field("base_switches", schedule.base_switches())
      .field("receive_events", schedule.receive_events())
      .field("event_cycles", schedule.event_cycles())
      .field("receive_stream", schedule.receive_stream())
      .field("receive_slots", schedule.receive_slots())
      .field("encoded", EncodingPresence{schedule.encoded_.has_value()})
      .field("encoding_prefix", EncodingPresence{schedule.encoding_prefix_ != nullptr})
      .field("dirty_senders", schedule.dirty_senders_)
      .field("dirty_events", schedule.dirty_events_)
      .finish();
}

}  // namespace vexil_exchange
