// Tile schedules: sender payload timing, the per-tile schedule record and its operations (cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/detail/shared_once_cell.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Sender payload timing. Cycles are absolute on the tile's timeline.

// The interval during which one party of a transfer moves its payload, and
// where its activity for the transfer ends: payload_start <= payload_end <=
// horizon for a sender.
struct ScheduledPayloadTiming {
  std::uint32_t payload_start = 0;  // a sender: the issue cycle of its first payload send
  std::uint32_t payload_end = 0;    // a sender: the clock after its last payload send
  std::uint32_t horizon = 0;        // the latest cycle the party's activity occupies

  // This timing `offset` cycles later.
  [[nodiscard]] Result<ScheduledPayloadTiming> at(std::uint32_t offset) const;

  friend bool operator==(const ScheduledPayloadTiming&, const ScheduledPayloadTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const ScheduledPayloadTiming& timing);

// The timing of one transfer placed at a schedule offset: the sender's
// payload and horizon, each receiver's timing in receiver-list order, and the
// largest horizon of them all.
struct PhaseTransferTiming {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t sender_horizon = 0;
  std::vector<ScheduledPayloadTiming> receivers;
  std::uint32_t horizon = 0;

  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing);

// Reads a sender row whose first timed word issues at `schedule_offset`: the
// span from its first payload send to the end of its last, and its horizon.
[[nodiscard]] Result<ScheduledPayloadTiming> scheduled_sender_timing(const Row& row, std::uint32_t schedule_offset);

// The length in cycles of a row or a whole program: the sum of its words'
// advances, each SENDPICP pair counted once.
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(std::span<const std::uint32_t> words);
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(const Chunked<std::uint32_t>& words);

// ---------------------------------------------------------------------------
// The tile schedule record. Cycles are absolute on the tile's timeline;
// cycle 0 is the start of the phase program.

// One outgoing message placed on a tile's timeline: the sender row as its
// plan gave it, and the payload interval [start_cycles, end_cycles), from the
// issue of the row's first payload send to the completion of its last
// (start_cycles < end_cycles). The tile's outgoing path belongs to the
// message for that interval.
struct ScheduledSenderRow {
  Row row{};
  std::uint32_t start_cycles = 0;
  std::uint32_t end_cycles = 0;
  // Cycles after `end_cycles` during which the tile's outgoing path stays
  // held although the row sends nothing: no other send of the tile may run in
  // them. A loopback send whose own receive tears down a cycle late holds
  // one, because the tile's multiplexer still hears its own path then.
  std::uint32_t held_cycles = 0;

  friend constexpr bool operator==(const ScheduledSenderRow&, const ScheduledSenderRow&) = default;
};
// `ScheduledSenderRow { row: [0x41800003, ...], start_cycles: 31, end_cycles: 95 }`, with
// `held_cycles` after the end when the row holds any.
std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender);

// The first cycle at which another send of the tile may start after `sender`:
// its payload end plus the cycles it holds the outgoing path.
[[nodiscard]] constexpr std::uint32_t outgoing_end_cycles(const ScheduledSenderRow& sender) noexcept {
  return sender.end_cycles + sender.held_cycles;
}

// One receive on a tile's timeline, kept so that a later receive can go into
// the gap before it: the cycles its source selection and payload start, the
// stream it leaves behind, and whether its controls are all its own. A
// receive that carries over the previous receive's pointer or paired format,
// or supersedes one of its closing controls, relies on that receive coming
// right before it, and no receive may go in between.
struct ReceiveSlot {
  std::uint32_t source_start = 0;
  std::uint32_t payload_start = 0;
  ReceiveStream stream;
  bool self_contained = false;

  friend bool operator==(const ReceiveSlot&, const ReceiveSlot&) = default;
};
// `ReceiveSlot { source_start: 10, payload_start: 62, stream: ReceiveStream { ... }, self_contained: true }`.
std::ostream& operator<<(std::ostream& out, const ReceiveSlot& slot);

// The encoding of a tile schedule: its program words and resumable
// checkpoints, made by the library's encoder. Never changed once made; shared
// by handle, and opaque here: the encoding layer makes and reads it
// (encoding.hpp: `encoded`, `finish`).
struct EncodedSchedule;

// Everything known about one tile's exchange program during a phase. Its
// state is read through the accessors and changed only by the schedule
// operations, which keep the invariants and the encoding markers together.
//
// Invariants, kept by the operations that change a schedule:
// - `senders` is sorted by start_cycles and the payload intervals do not
//   overlap; no payload interval contains a base switch.
// - `base_switches` is strictly increasing, every entry at least 13, each with
//   an OutgoingBase event on the same cycle in `receive_events`.
// - `receive_events` is sorted by cycles; events on one cycle keep their
//   insertion order.
// - `event_cycles` bounds every message, receive window and base switch of the
//   tile and never decreases.
// - The first `dirty_senders` rows and `dirty_events` events are those that
//   `encoding_prefix` was built from.
// - `encoded`, when it holds a value, is the encoding of the current
//   `senders`, `receive_events` and `event_cycles`; every change to those
//   clears it first.
//
// Copying a schedule shares the chunks of both sequences copy-on-write and
// the cached encoding and prefix by reference count, so a copy starts with
// the same encoding and changing it never disturbs the original.
class TileProgramSchedule {
 public:
  TileProgramSchedule() = default;

  // Outgoing messages.
  [[nodiscard]] const Chunked<ScheduledSenderRow>& senders() const noexcept { return senders_; }
  // Searched sends start no earlier.
  [[nodiscard]] std::uint32_t reserved_sender_end() const noexcept { return reserved_sender_end_; }
  // Effective cycles of outgoing base switches.
  [[nodiscard]] const std::vector<std::uint32_t>& base_switches() const noexcept { return base_switches_; }
  // Receive and base switch events.
  [[nodiscard]] const Chunked<ReceiveEvent>& receive_events() const noexcept { return receive_events_; }
  // The tile's event horizon.
  [[nodiscard]] std::uint32_t event_cycles() const noexcept { return event_cycles_; }
  // Left by the last receive.
  [[nodiscard]] const std::optional<ReceiveStream>& receive_stream() const noexcept { return receive_stream_; }
  // The receives placed by append_receiver_at and insert_receiver_at, in
  // the order of their source selections.
  [[nodiscard]] const Chunked<ReceiveSlot>& receive_slots() const noexcept { return receive_slots_; }
  friend bool operator==(const TileProgramSchedule&, const TileProgramSchedule&) = default;

 private:
  friend Result<void> append_sender_at(TileProgramSchedule&, const Row&, const ScheduledPayloadTiming&,
                                       std::uint32_t, std::uint32_t);
  friend Result<ScheduledReceiverWindow> append_receiver_at(TileProgramSchedule&, const ReceiveRowTiming&,
                                                            std::uint32_t, std::uint32_t, std::uint32_t);
  friend Result<ScheduledReceiverWindow> insert_receiver_at(TileProgramSchedule&, const ReceiveRowTiming&,
                                                            std::uint32_t, std::uint32_t);
  friend Result<void> insert_base_switch(TileProgramSchedule&, std::uint32_t, std::uint32_t);
  friend void reserve_outgoing_until(TileProgramSchedule&, std::uint32_t) noexcept;
  friend void invalidate_encoding(TileProgramSchedule&) noexcept;
  // The encoding layer fills and reads the cached encoding and its prefix.
  friend Result<std::shared_ptr<const EncodedSchedule>> encoded(const TileProgramSchedule&);
  friend std::ostream& operator<<(std::ostream&, const TileProgramSchedule&);
  friend struct TileProgramScheduleTestAccess;  // unit tests lay out schedules by hand

  Chunked<ScheduledSenderRow> senders_;
  std::uint32_t reserved_sender_end_ = 0;
  std::vector<std::uint32_t> base_switches_;
  Chunked<ReceiveEvent> receive_events_;
  std::uint32_t event_cycles_ = 0;
  std::optional<ReceiveStream> receive_stream_;
  Chunked<ReceiveSlot> receive_slots_;
  // The encoding of the current contents, computed on first request (by
  // encoded(schedule), also through a const schedule).
  detail::SharedOnceCell<EncodedSchedule> encoded_;
  // The latest encoding made before the contents last changed: where the
  // next encoding resumes.
  std::shared_ptr<const EncodedSchedule> encoding_prefix_;
  // Leading senders and receive_events unchanged since encoding_prefix.
  std::size_t dirty_senders_ = 0;
  std::size_t dirty_events_ = 0;
};
// Structural form; the encodings show as `Some(EncodedSchedule)` or `None`.
std::ostream& operator<<(std::ostream& out, const TileProgramSchedule& schedule);

// ---------------------------------------------------------------------------
// Operations on one tile's schedule. An offset is the schedule offset of a
// row: the cycle at which its first timed word issues. Timings are read once
// at offset 0 and shifted. Operations that fail leave the schedule exactly as
// it was.
//
// Outgoing rule: payload intervals never overlap; a send starts no earlier
// than the latest outgoing base switch (and, when searched for, no earlier
// than `reserved_sender_end`); no receive control may take effect on the
// first cycle of a send or the cycle after it.
// Incoming rule: a receive selects its source no earlier than the previous
// receive's source end, sets its pointer (and starts a paired format after an
// ordinary receive) no earlier than the previous payload has drained, and its
// events collide neither with events already on the tile, nor with the
// 13-cycle issue of a base switch, nor with the start of a send.

// The tile's event horizon.
[[nodiscard]] std::uint32_t event_cycles(const TileProgramSchedule& schedule) noexcept;

// The tile's events that take effect on `cycles`, in order.
[[nodiscard]] std::vector<ReceiveEvent> receive_events_at(const TileProgramSchedule& schedule, std::uint32_t cycles);

// True when a receive control (any event but an outgoing base switch) takes
// effect on `start` or on `start` + 1: a send starting at `start` could not
// carry it.
[[nodiscard]] bool receive_control_at_send_start(const TileProgramSchedule& schedule, std::uint32_t start) noexcept;

// The smallest offset not below `requested` at which a sender row with timing
// `base` (read at offset 0) fits the outgoing rule. A forward cursor over the
// rows: one binary search, then a walk over the rows it passes.
// Schedule("send offset overflow") when no offset fits below 2^32.
[[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const TileProgramSchedule& schedule,
                                                           const ScheduledPayloadTiming& base,
                                                           std::uint32_t requested);

// The earliest offset not below `requested` at which a receiver row with
// timing `base` (read at offset 0), receiving `received_words`, fits the
// incoming rule, with its teardown `teardown_delay` cycles late (see
// delay_teardown). Errors: Schedule("receive source timing"), ("receive
// pointer event"), ("base control collision overflow"), ("receive offset
// overflow"), and those of scheduled_receive_window.
[[nodiscard]] Result<std::uint32_t> earliest_receiver_offset(const TileProgramSchedule& schedule,
                                                             const ReceiveRowTiming& base,
                                                             std::uint32_t received_words, std::uint32_t requested,
                                                             std::uint32_t teardown_delay = 0);

// Moves the window's teardown (its ordinary or paired neutral selection)
// `delay` cycles later, and its source end with it: the multiplexer keeps
// the receive's source selected that much longer. Sound only where that
// source sends nothing in those cycles; the phase builder uses it for a
// loopback receive whose teardown would otherwise take effect on the cycle
// after its own send starts, and holds the tile's outgoing path for it.
// Errors: Schedule("receive source timing overflow"), and those of
// validate_receive_events when the moved teardown meets another control.
[[nodiscard]] Result<void> delay_teardown(ScheduledReceiverWindow& window, std::uint32_t delay);

// Places a sender row (timing `base` at offset 0) at `schedule_offset`; the
// row holds the outgoing path for `held_cycles` more cycles after its payload
// (ScheduledSenderRow::held_cycles), which no other send of the tile may
// overlap. Errors: Schedule("sender event horizon overflow"), ("send crosses
// outgoing base transition"), ("overlapping outgoing messages"),
// ("unencodable initial send control").
[[nodiscard]] Result<void> append_sender_at(TileProgramSchedule& schedule, const Row& row,
                                            const ScheduledPayloadTiming& base, std::uint32_t schedule_offset,
                                            std::uint32_t held_cycles = 0);

// Places a receive (row timing `base` at offset 0) of `received_words` at
// `schedule_offset` behind the tile's previous receive: removes the closing
// events of the previous receive that this one supersedes, inserts its
// window's events behind those already on their cycles, and records the new
// stream. Its teardown comes `teardown_delay` cycles late (delay_teardown).
// Returns the window. Errors: those of scheduled_receive_window and
// delay_teardown, Schedule("receive address overflow"), ("overlapping
// receive streams").
[[nodiscard]] Result<ScheduledReceiverWindow> append_receiver_at(TileProgramSchedule& schedule,
                                                                 const ReceiveRowTiming& base,
                                                                 std::uint32_t schedule_offset,
                                                                 std::uint32_t received_words,
                                                                 std::uint32_t teardown_delay = 0);

// The stream a receive whose source selection starts at `source_start`
// follows: the one the last receive with an earlier selection leaves (the
// tile's last stream for a receive behind every other), none before the
// first.
[[nodiscard]] std::optional<ReceiveStream> receive_stream_before(const TileProgramSchedule& schedule,
                                                                 std::uint32_t source_start);

// The cycle at which a receiver row with timing `base` (read at offset 0)
// selects its source when placed at `schedule_offset`: its source selection,
// or its paired format start. Errors: Schedule("receive source timing"),
// ("receive offset overflow").
[[nodiscard]] Result<std::uint32_t> receive_source_start(const ReceiveRowTiming& base, std::uint32_t schedule_offset);

// The earliest offset not below `requested` at which an ordinary receiver
// row fits into a gap between two receives already on the tile (see
// insert_receiver_at), or else behind the last one as earliest_receiver_offset
// finds it. A paired row only ever goes behind the last receive.
[[nodiscard]] Result<std::uint32_t> earliest_receiver_gap_offset(const TileProgramSchedule& schedule,
                                                                 const ReceiveRowTiming& base,
                                                                 std::uint32_t received_words,
                                                                 std::uint32_t requested);

// Places an ordinary receive at `schedule_offset` into the gap before a
// receive already on the tile: behind the stream of the receive before the
// gap (whose controls stay as they are), ending its source selection and its
// payload no later than the next receive starts its own, which must be self
// contained and ordinary; its events collide with none on the tile, touch no
// send's start and lie outside every base switch's write. Its teardown is
// never delayed. Errors: Schedule("overlapping receive streams") when the
// receive does not fit such a gap, and those of scheduled_receive_window
// and of the address.
[[nodiscard]] Result<ScheduledReceiverWindow> insert_receiver_at(TileProgramSchedule& schedule,
                                                                 const ReceiveRowTiming& base,
                                                                 std::uint32_t schedule_offset,
                                                                 std::uint32_t received_words);

// Places an outgoing base switch that takes effect on `effective_cycles`:
// an OutgoingBase event carrying `instruction` (the base register write,
// issued during the 13 cycles before) behind the events already on that
// cycle, the switch itself, and the horizon raised to it. Later sends of
// the tile start no earlier. The caller finds a cycle whose 13-cycle write
// window holds no receive control; the encoder refuses one that does.
// Errors: Schedule("base switch order") when the write would start before
// the end of the tile's last send or before its previous switch.
[[nodiscard]] Result<void> insert_base_switch(TileProgramSchedule& schedule, std::uint32_t effective_cycles,
                                              std::uint32_t instruction);

// Keeps the tile's outgoing path free until `cycles` (searched sends start no
// earlier) and raises its horizon to it; never lowers either.
void reserve_outgoing_until(TileProgramSchedule& schedule, std::uint32_t cycles) noexcept;

// Drops the cached encoding before a change: it becomes the prefix of the
// next encoding, with the whole current lists marked unchanged. Without a
// cached encoding nothing changes.
void invalidate_encoding(TileProgramSchedule& schedule) noexcept;

}  // namespace vexil_exchange
