// The emitters of tile program words: delays, receive controls and sender
// messages appended to a growable sink, on a caller-owned clock (words, cycles).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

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

}  // namespace vexil_exchange
