// The incremental schedule encoder: one walk over a tile's timeline that
// emits receive controls, delays and sender messages, recording a resumable
// checkpoint after every event group and every sender row.
#include <cassert>
#include <ostream>

#include "detail/checked.hpp"
#include "detail/debug_record.hpp"
#include "detail/emission.hpp"
#include "detail/schedule_encoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"

namespace vexil_exchange {
namespace {

// The start of the row at `index`, or `horizon` when there is none.
std::uint32_t row_start_or(const Chunked<ScheduledSenderRow>& senders, std::size_t index, std::uint32_t horizon) {
  const ScheduledSenderRow* row = senders.get(index);
  return row != nullptr ? row->start_cycles : horizon;
}

// The number of events that take effect at or before `cycles`.
std::size_t events_through(const Chunked<ReceiveEvent>& events, std::uint32_t cycles) {
  return events.partition_point([cycles](const ReceiveEvent& event) { return event.cycles <= cycles; });
}

// The index from which the events must be validated: the first one not
// covered by the prefix, moved back to the start of its same-cycle group so
// that a group is never cut.
std::size_t first_changed_event(const Chunked<ReceiveEvent>& events, std::size_t same_events) {
  std::size_t changed = std::min(same_events, events.len());
  if (changed < events.len()) {
    while (changed > 0 && events[changed - 1].cycles == events[changed].cycles) --changed;
  }
  return changed;
}

// Where to resume from `prefix`: the latest checkpoint within the unchanged
// leading rows and events that is reusable for the new lists, and its
// position, or nothing. Checkpoints are in emission order, so their row and
// event counts never decrease and the candidates form a leading run.
struct Resume {
  Checkpoint checkpoint;
  std::size_t position;
};
std::optional<Resume> find_resume(const EncodingPrefix& prefix, const Chunked<ScheduledSenderRow>& senders,
                                  const Chunked<ReceiveEvent>& events, std::uint32_t horizon) {
  assert(prefix.previous != nullptr && "a prefix holds an encoding");
  const Chunked<Checkpoint>& checkpoints = prefix.previous->checkpoints();
  std::size_t candidates = checkpoints.partition_point([&](const Checkpoint& checkpoint) {
    return checkpoint.senders <= prefix.same_senders && checkpoint.events <= prefix.same_events;
  });
  while (candidates > 0) {
    --candidates;
    const Checkpoint& checkpoint = checkpoints[candidates];
    if (checkpoint.reusable(senders, events, horizon)) return Resume{checkpoint, candidates};
  }
  return std::nullopt;
}

// The program's length in cycles. Words before `resume` were measured when
// the encoding they come from was made: they take `resume.cycles` cycles
// (a checkpoint never splits a SENDPICP pair), so only the rest is walked.
Result<std::uint32_t> program_cycles(const Chunked<std::uint32_t>& words, const Checkpoint& resume) {
  if (resume.words == 0) return plan_event_cycles(words);
  const ChunkedSlice<std::uint32_t> tail = words.slice(resume.words, words.len());
  const auto tail_cycles = plan_event_cycles(tail.elements());
  if (!tail_cycles) return std::unexpected(tail_cycles.error());
  return detail::checked_add(resume.cycles, *tail_cycles, ScheduleMessage::PlanEventHorizonOverflow);
}

}  // namespace

bool Checkpoint::reusable(const Chunked<ScheduledSenderRow>& sender_rows, const Chunked<ReceiveEvent>& receive_events,
                          std::uint32_t horizon) const {
  const std::uint32_t sender_start = row_start_or(sender_rows, senders, horizon);
  if (cycles > sender_start) return false;
  const ReceiveEvent* next_event = receive_events.get(events);
  if (next_event != nullptr && next_event->cycles <= cycles) return false;
  if (events > 0 && receive_events[events - 1].cycles >= sender_start) return false;
  if (lookahead) {
    // The encoder hands the events up to and including the next row's start
    // to the group emitter, so an event on that very cycle bounds the pair
    // by its own issue start, as any earlier one does.
    const bool next_bounds = next_event != nullptr && next_event->cycles <= sender_start;
    const std::uint32_t bound = next_bounds ? issue_start(*next_event) : sender_start;
    if (bound != *lookahead) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const Checkpoint& checkpoint) {
  return detail::DebugRecord(out, "Checkpoint")
      .field("senders", checkpoint.senders)
      .field("events", checkpoint.events)
      .field("words", checkpoint.words)
      .field("cycles", checkpoint.cycles)
      .field("lookahead", checkpoint.lookahead)
      .finish();
}

Result<EncodedSchedule> build_scheduled_program(const Chunked<ScheduledSenderRow>& senders,
                                                const Chunked<ReceiveEvent>& receive_events,
                                                std::uint32_t horizon_cycles,
                                                const std::optional<EncodingPrefix>& prefix) {
  // A prefix without an encoding has nothing to resume from: encode from
  // scratch and validate every event.
  const EncodingPrefix* usable = prefix && prefix->previous != nullptr ? &*prefix : nullptr;
  const std::size_t changed = first_changed_event(receive_events, usable != nullptr ? usable->same_events : 0);
  const auto valid = validate_receive_events(receive_events.range(changed, receive_events.len()));
  if (!valid) return std::unexpected(valid.error());

  Chunked<std::uint32_t> words;
  Chunked<Checkpoint> checkpoints;
  Checkpoint resume;
  if (usable != nullptr) {
    if (const auto found = find_resume(*usable, senders, receive_events, horizon_cycles)) {
      resume = found->checkpoint;
      words = usable->previous->chunked_words().clone();
      words.truncate(resume.words);
      checkpoints = usable->previous->checkpoints().clone();
      checkpoints.truncate(found->position + 1);
    }
  }

  std::uint32_t event_cycles = resume.cycles;
  std::size_t event_index = resume.events;
  for (std::size_t sender_index = resume.senders; sender_index <= senders.len(); ++sender_index) {
    const ScheduledSenderRow* sender = senders.get(sender_index);
    // The rows before the resume point were checked when they were encoded.
    // The rows come from the caller: each has a payload, in timeline order.
    if (sender != nullptr && sender->start_cycles >= sender->end_cycles) {
      return schedule_error(ScheduleMessage::SenderPayload);
    }
    if (sender != nullptr && sender_index > 0 && senders[sender_index - 1].end_cycles > sender->start_cycles) {
      return schedule_error(ScheduleMessage::OverlappingOutgoingMessages);
    }
    const std::uint32_t boundary = sender != nullptr ? sender->start_cycles : horizon_cycles;
    const std::size_t split = sender != nullptr ? events_through(receive_events, boundary) : receive_events.len();
    const ChunkedSlice<ReceiveEvent> before = receive_events.slice(event_index, split);
    const std::size_t first_event = event_index;
    const auto emitted = append_receive_events_record(
        words, event_cycles, before.elements(), boundary, true,
        [&](std::size_t consumed, std::size_t length, std::uint32_t cycles, std::optional<std::uint32_t> lookahead) {
          checkpoints.push(Checkpoint{sender_index, first_event + consumed, length, cycles, lookahead});
        });
    if (!emitted) return std::unexpected(emitted.error());
    event_index = split;
    if (sender == nullptr) break;

    const std::size_t fused_end = events_through(receive_events, sender->end_cycles);
    const ChunkedSlice<ReceiveEvent> controls = receive_events.slice(event_index, fused_end);
    const auto message = append_sender_message(words, event_cycles, *sender, controls.elements());
    if (!message) return std::unexpected(message.error());
    event_index = fused_end;
    checkpoints.push(Checkpoint{sender_index + 1, event_index, words.len(), event_cycles, std::nullopt});
  }
  words.push(br_m(kReturnRegister));

  const auto duration = program_cycles(words, resume);
  if (!duration) return std::unexpected(duration.error());
  // The walk pads to the horizon, so only a horizon the caller set before the
  // end of a row or an event makes the program longer.
  if (*duration != horizon_cycles) return schedule_error(ScheduleMessage::EncodedTileHorizonMismatch);
  return EncodedSchedule(std::move(checkpoints), std::move(words), resume.words);
}

}  // namespace vexil_exchange
