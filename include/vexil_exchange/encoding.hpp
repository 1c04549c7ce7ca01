// Program encoding: sender message, receive control and delay emission, and the incremental checkpointed schedule encoder (words, cycles).
#pragma once

#include <array>
#include <iosfwd>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexil_exchange/chunked.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/receive.hpp"
#include "vexil_exchange/schedule.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Word sinks. The emitters below append the words of a tile program to a
// growable sink and advance a caller-owned clock, `event_cycles`: the cycle
// at which the next appended word issues. Each appended word moves the clock
// on by its advance. The sink's length matters because the first word of a
// SENDPICP pair must stand at an even word index of the program.
//
// A sink is any type with `row_words_len` (words so far) and `row_words_push`
// (append one word) overloads: a plain std::vector of words (single rows) or
// a Chunked sequence of words (whole tile programs). The emitters are
// compiled for exactly these two sinks; calls cost no indirection per word.

[[nodiscard]] inline std::size_t row_words_len(const std::vector<std::uint32_t>& words) noexcept {
  return words.size();
}
inline void row_words_push(std::vector<std::uint32_t>& words, std::uint32_t word) { words.push_back(word); }

[[nodiscard]] inline std::size_t row_words_len(const Chunked<std::uint32_t>& words) noexcept {
  return words.len();
}
inline void row_words_push(Chunked<std::uint32_t>& words, std::uint32_t word) { words.push(word); }

template <class Sink>
concept RowWords = requires(Sink& sink, const Sink& view, std::uint32_t word) {
  { row_words_len(view) } -> std::same_as<std::size_t>;
  row_words_push(sink, word);
};

// On error every emitter stops at once: the words it appended before stay in
// the sink and the clock keeps its advance, so the caller drops the whole
// attempt (its sink and clock) rather than continuing it.

// ---------------------------------------------------------------------------
// Delays and receive controls.

// Plain delays from `event_cycles` up to `target_cycles`: ceil(d / 524288)
// words for a wait of d cycles, all full but the last; nothing for d = 0.
// Schedule("plan delay order") when the target lies before the clock.
template <RowWords Sink>
[[nodiscard]] Result<void> append_plain_delay(Sink& words, std::uint32_t& event_cycles,
                                              std::uint32_t target_cycles);

// Plain delays up to `target_cycles` such that the next word appended lands
// at a word index of parity `word_parity` (0 or 1): one delay more than the
// wait needs when the parity calls for it, each word taking as many cycles as
// it can while leaving one for every word after it. Errors:
// Schedule("plan delay order"), and Schedule("SENDPICP instruction alignment")
// when the wait has fewer cycles than the parity needs words (a wait of 0
// only passes when the sink already has the parity).
template <RowWords Sink>
[[nodiscard]] Result<void> append_plain_delay_aligned(Sink& words, std::uint32_t& event_cycles,
                                                      std::uint32_t target_cycles, std::uint32_t word_parity);

// SENDPICP: a send of `count_minus_one` + 1 words (<= 63) from
// `source_word_address` (<= 0x3FFFF) with `send_control` (<= 7) that also
// writes the PIC and the XPIC control of `events`, which must be exactly one
// PIC-kind and one XPIC-kind event on the same cycle. Result: the instruction
// word, then the data word carrying both control values; a program holds them
// in that order. Errors: Schedule("SENDPICP operand"), ("SENDPICP PIC
// control"), ("SENDPICP XPIC control"), ("SENDPICP event time").
[[nodiscard]] Result<std::array<std::uint32_t, 2>> encode_send_control_pair(
    std::uint32_t count_minus_one, std::uint32_t source_word_address, std::uint32_t send_control,
    std::span<const ReceiveEvent> events);

// A borrowed callable `void(consumed, words, cycles, lookahead)`, called by
// append_receive_events_record after each group of same-cycle events:
// `consumed` events of the list are handled, the sink holds `words` words,
// the clock reads `cycles`, and `lookahead` is, after a two-event group, the
// issue start (or horizon) that bounded its SENDPICP. The callable must
// outlive the call it is passed to.
class ReceiveGroupRecord {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, ReceiveGroupRecord> &&
             std::invocable<F&, std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>>)
  ReceiveGroupRecord(F&& callable) noexcept  // implicit, so that a lambda can be passed directly
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, std::size_t consumed, std::size_t words, std::uint32_t cycles,
                 std::optional<std::uint32_t> lookahead) {
          (*static_cast<std::remove_reference_t<F>*>(object))(consumed, words, cycles, lookahead);
        }) {}

  void operator()(std::size_t consumed, std::size_t words, std::uint32_t cycles,
                  std::optional<std::uint32_t> lookahead) const {
    call_(object_, consumed, words, cycles, lookahead);
  }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>);
};

// Emits `events` (nondecreasing `cycles`, passed through
// validate_receive_events) from the clock on, then pads to `horizon_cycles`.
// Per group of same-cycle events:
// - an OutgoingBase event: its exchange-base write, issued 13 cycles before
//   the event so that it ends on the event's cycle;
// - two events: one SENDPICP of up to 64 words from word address 0 with send
//   control 0, issued one cycle before them and lasting until the next
//   event's issue start (or the horizon); with `align_control_pairs` the
//   padding before it puts the pair at an even word index;
// - one event: its timed PIC or XPIC delay, stretched to end on the event's
//   cycle, after plain delays for the part of the gap it cannot cover.
// `record` is called after every group. Errors: Schedule("base write
// overlaps receive control"), ("receive control at phase entry"), ("receive
// control order"), ("empty SENDPICP interval"), ("receive event order"),
// ("receive control issue interval"), ("receive timed event"), ("plan delay
// order") (also for a base switch before cycle 13, which no write can reach),
// and the errors of the delay fillers, encode_send_control_pair and
// set_instruction_advance.
template <RowWords Sink>
[[nodiscard]] Result<void> append_receive_events_record(Sink& words, std::uint32_t& event_cycles,
                                                        std::span<const ReceiveEvent> events,
                                                        std::uint32_t horizon_cycles, bool align_control_pairs,
                                                        ReceiveGroupRecord record);

// append_receive_events_record without a record.
template <RowWords Sink>
[[nodiscard]] Result<void> append_receive_events(Sink& words, std::uint32_t& event_cycles,
                                                 std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                                                 bool align_control_pairs);

// ---------------------------------------------------------------------------
// Sender messages.

// The one SEND of a sender row and the number of payload words the row sends
// (its SEND and send-offs together).
struct SenderPayload {
  std::uint32_t initial_instruction = 0;
  std::uint32_t payload_words = 0;

  friend constexpr bool operator==(const SenderPayload&, const SenderPayload&) = default;
};

// Reads the row's SEND and payload size. Errors: Schedule("multiple initial
// sends"), ("sender payload") for a row without a SEND, ("sender payload
// overflow").
[[nodiscard]] Result<SenderPayload> sender_payload(const Row& row);

// The SEND `instruction` resized to send `words` words (1 to 64), keeping its
// direction and base. Schedule("initial send size") for any other word or size.
[[nodiscard]] Result<std::uint32_t> resize_send(std::uint32_t instruction, std::uint32_t words);

// SENDPIC: a send of `count_minus_one` + 1 words (<= 63) that also writes the
// one control of `event`, whose `instruction` carries the control value (an
// XPIC delay for the XPIC kinds, a PIC delay for the PIC kinds). Errors:
// Schedule("SENDPIC count"), ("base switch inside send") for OutgoingBase.
[[nodiscard]] Result<std::uint32_t> encode_send_control(std::uint32_t count_minus_one, const ReceiveEvent& event);

// Emits `count` payload words of a row as plain sends: a SEND of at most 64
// words first when none is `started`, then send-offs of at most 4096 words,
// each as large as allowed. With `final_word_parity` the word appended next
// must land at that word index parity, and one chunk is split off the last
// chunk larger than one word when the parity calls for it. `remaining`,
// `sent`, `started` and the clock follow the emitted words. Errors:
// Schedule("sender payload overflow") when fewer than `count` words remain,
// ("unencodable initial send control") for a count of 0 before the SEND,
// ("SENDPICP instruction alignment") when the parity cannot be reached.
template <RowWords Sink>
[[nodiscard]] Result<void> emit_sender_words(Sink& words, std::uint32_t& event_cycles,
                                             std::uint32_t initial_instruction, std::uint32_t direction,
                                             std::uint32_t& remaining, std::uint32_t& sent, bool& started,
                                             std::uint32_t count, std::optional<std::uint32_t> final_word_parity);

// Emits one scheduled sender row: plain delays up to its payload start, its
// payload as a SEND and send-offs, and each group of `controls` (the receive
// events after `start_cycles` and at most at `end_cycles`, nondecreasing
// `cycles`, passed through validate_receive_events) fused into the payload as
// a SENDPIC (one event) or a SENDPICP (two), issued one cycle before the
// group's cycle. The clock ends on `end_cycles`. Errors: Schedule("send
// control at phase entry"), ("send control order"), ("send control beyond
// payload"), ("empty receive-control continuation"), ("SENDPICP source
// overflow"), ("sender payload horizon"), and those of append_plain_delay,
// sender_payload, emit_sender_words, encode_send_control and
// encode_send_control_pair.
template <RowWords Sink>
[[nodiscard]] Result<void> append_sender_message(Sink& words, std::uint32_t& event_cycles,
                                                 const ScheduledSenderRow& sender,
                                                 std::span<const ReceiveEvent> controls);

// ---------------------------------------------------------------------------
// The incremental schedule encoder. A tile schedule's sender rows, receive
// events and horizon become the tile's program in one walk over its
// timeline; the walk records a resumable checkpoint after every receive
// event group and every sender row, so that the next encoding of the same
// tile resumes from the latest checkpoint that is still valid and shares the
// words before it.

// The encoder's state between two emission steps. The default checkpoint is
// the start of an empty program at cycle 0.
struct Checkpoint {
  std::size_t senders = 0;  // sender rows fully emitted
  std::size_t events = 0;   // receive events emitted: the index of the next one
  std::size_t words = 0;    // program length at this point
  std::uint32_t cycles = 0; // the emitters' clock at this point
  // After a two-event group emitted as a SENDPICP: the issue start (or
  // boundary) that bounded the pair's word count.
  std::optional<std::uint32_t> lookahead;

  // Whether encoding may resume here for a schedule whose lists are
  // `senders` and `events` and whose horizon is `horizon`, given that the
  // rows and events before this checkpoint are unchanged: the clock is not
  // past the next row's start (or the horizon), the next event takes effect
  // after the clock, the last emitted event lies before the next row, and a
  // SENDPICP pair just before it would again be bounded by the same cycle.
  [[nodiscard]] bool reusable(const Chunked<ScheduledSenderRow>& senders, const Chunked<ReceiveEvent>& events,
                              std::uint32_t horizon) const;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
// `Checkpoint { senders: 1, events: 3, words: 7, cycles: 120, lookahead: None }`.
std::ostream& operator<<(std::ostream& out, const Checkpoint& checkpoint);

// One encoding of a tile schedule: the program words, every checkpoint in
// emission order, and how many leading words were taken over from the
// encoding it resumed from (0 for an encoding from scratch). Never changed
// once built; a later encoding that resumes from it takes shared copies of
// its sequences, so it stays intact.
struct EncodedSchedule {
 public:
  EncodedSchedule(Chunked<Checkpoint> checkpoints, Chunked<std::uint32_t> words, std::size_t resumed_words) noexcept
      : checkpoints_(std::move(checkpoints)), words_(std::move(words)), resumed_words_(resumed_words) {}

  [[nodiscard]] const Chunked<Checkpoint>& checkpoints() const noexcept { return checkpoints_; }
  // The program, shared chunk by chunk with the encodings it was resumed
  // from or into.
  [[nodiscard]] const Chunked<std::uint32_t>& chunked_words() const noexcept { return words_; }
  // The program as one contiguous sequence (a copy).
  [[nodiscard]] std::vector<std::uint32_t> words() const { return words_.to_vec(); }
  [[nodiscard]] std::size_t resumed_words() const noexcept { return resumed_words_; }

  // True when both programs hold the same words in the same order.
  [[nodiscard]] bool same_words(const EncodedSchedule& other) const { return words_ == other.words_; }

 private:
  Chunked<Checkpoint> checkpoints_;
  Chunked<std::uint32_t> words_;
  std::size_t resumed_words_ = 0;
};

// A previous encoding of the same tile, and how much of the schedule it was
// built from is unchanged: its first `same_senders` sender rows and first
// `same_events` receive events are exactly the leading rows and events of
// the schedule being encoded.
struct EncodingPrefix {
  std::shared_ptr<const EncodedSchedule> previous;
  std::size_t same_senders = 0;
  std::size_t same_events = 0;
};

// Encodes a tile schedule: for each sender row in order, the receive events
// up to and including its start cycle as timed words and delays ending at
// that cycle, then the row with the events inside its payload
// (start_cycles < cycles <= end_cycles) fused into its sends; then the events
// after the last row, padding to `horizon_cycles`, and the return word.
//
// Preconditions (assertions): `senders` are in timeline order and their
// payload intervals do not overlap. `receive_events` are in nondecreasing
// `cycles` order; the part not covered by the prefix is checked with
// validate_receive_events. With `prefix`, encoding resumes from its latest
// reusable checkpoint within the unchanged leading parts and only the rest is
// emitted. The program's length in cycles is `horizon_cycles`.
//
// Errors: those of validate_receive_events, of the emitters above and of
// plan_event_cycles; the prefix is never changed.
[[nodiscard]] Result<EncodedSchedule> build_scheduled_program(const Chunked<ScheduledSenderRow>& senders,
                                                              const Chunked<ReceiveEvent>& receive_events,
                                                              std::uint32_t horizon_cycles,
                                                              const std::optional<EncodingPrefix>& prefix);

}  // namespace vexil_exchange
