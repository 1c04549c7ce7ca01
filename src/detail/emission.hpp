// The emitters of tile program words: the receive-control emitters of
// receive_emission.hpp for the Chunked sink, and sender messages appended to
// a growable sink, on a caller-owned clock (words, cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "detail/receive_emission.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// The Chunked sink of whole tile programs (see receive_emission.hpp).

[[nodiscard]] inline std::size_t row_words_len(const Chunked<std::uint32_t>& words) noexcept {
  return words.len();
}
inline void row_words_push(Chunked<std::uint32_t>& words, std::uint32_t word) { words.push(word); }

// Compiled once, in tile_program_emission.cpp.
extern template Result<void> append_plain_delay(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t);
extern template Result<void> append_plain_delay_aligned(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                        std::uint32_t);
extern template Result<void> append_receive_events_record(Chunked<std::uint32_t>&, std::uint32_t&,
                                                          std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                          ReceiveGroupRecord);
extern template Result<void> append_receive_events(Chunked<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool);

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
[[nodiscard]] Result<void> emit_sender_words(Sink& words, std::uint32_t& clock,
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
[[nodiscard]] Result<void> append_sender_message(Sink& words, std::uint32_t& clock,
                                                 const ScheduledSenderRow& sender,
                                                 std::span<const ReceiveEvent> controls);

}  // namespace vexil_exchange
