// The incremental, checkpointed encoder of a tile schedule and the encodings
// it caches (words, cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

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
