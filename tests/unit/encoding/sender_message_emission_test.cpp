// Sender message emission: payload reading and SEND resizing, SENDPIC control
// values, send chunking, controls fused into the payload with SENDPICP pairs
// brought to even word indices, and the exact error of every broken row or
// control list.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "detail/emission.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Words = std::vector<std::uint32_t>;
using Kind = ReceiveEventKind;

// SEND of 64 words from word address 0x100 in direction 1, and send-offs in
// direction 1 of 36, 4096 and 894 words.
constexpr std::uint32_t kSend64 = 0x7FE00801;
// A send-off stores its word count minus one in two six-bit fields, the low half from bit 21 and
// the high half from bit 14. For 36 words that is 35 and 0, which gives 35 << 21 = 0x04600000 on
// top of 0x70000001.
constexpr std::uint32_t kSendOff36 = 0x74600001;
// The largest send-off: 4095 fills both six-bit fields.
constexpr std::uint32_t kSendOff4096 = 0x77EFC001;
// 893 is 13 * 64 + 61, so the low field holds 61 (0x07A00000) and the high field 13 (0x00034000).
constexpr std::uint32_t kSendOff894 = 0x77A34001;
constexpr std::uint32_t kPointer0x200 = 0x60000200;  // PIC delay, pointer word address 0x200
constexpr std::uint32_t kSource5 = 0x64000005;       // XPIC delay, ordinary source 5
constexpr std::uint32_t kSource7 = 0x64000007;       // XPIC delay, ordinary source 7
// First word of a SENDPICP of 2 words from word address 1 in direction 1; the
// word after it is the pair's control data, whatever its bits look like.
constexpr std::uint32_t kControlPair2 = 0xF0200009;

// A sender row: sync, a 31-cycle delay, `payload`, return, zeros.
Row sender_row(std::initializer_list<std::uint32_t> payload) {
  // Clearing the row first provides the zeros after the return word. The payload and the three
  // fixed words must fit into a Row. The row's own delay does not place a message in the tests
  // below; the start in ScheduledSenderRow does.
  Row row{};
  std::size_t i = 0;
  row[i++] = kSyncWord;
  row[i++] = 0x40A0001E;
  for (const std::uint32_t word : payload) row[i++] = word;
  row[i] = kReturnWord;
  return row;
}

TEST(SenderPayload, ReadsTheSendAndCountsThePayload) {
  // The payload is the sum of the SEND and the send-offs in whichever order they stand, so 4096 +
  // 64 gives 4160. A SENDPICP adds nothing to the count, and the word after it is skipped as data,
  // so a row whose only SEND is such data has no SEND at all.
  const struct {
    const char* what;
    Row row;
    Result<SenderPayload> want;
  } cases[] = {
      {"SEND and send-off", sender_row({kSend64, kSendOff36}), SenderPayload{kSend64, 100}},
      {"SEND alone", sender_row({0x78000801}), SenderPayload{0x78000801, 1}},
      {"send-off before the SEND", sender_row({kSendOff4096, kSend64}), SenderPayload{kSend64, 4160}},
      {"two SENDs", sender_row({kSend64, kSendOff36, kSend64}), schedule_error("multiple initial sends")},
      {"send-offs only", sender_row({kSendOff36}), schedule_error("sender payload")},
      {"empty row", Row{}, schedule_error("sender payload")},
      {"pair data shaped like a SEND", sender_row({kSend64, kControlPair2, kSend64}), SenderPayload{kSend64, 64}},
      {"pair data shaped like a send-off", sender_row({kSend64, kControlPair2, kSendOff36}),
       SenderPayload{kSend64, 64}},
      {"pair data shaped like the only SEND", sender_row({kControlPair2, kSend64}), schedule_error("sender payload")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sender_payload(c.row), c.want);
  }
}

// Only the six-bit count field from bit 21 changes: clearing it turns 0x7FE00801 into 0x78000801,
// with address and direction untouched. The field holds the count minus one, so 0 and 65 words do
// not fit, and a send-off is refused because it is not a SEND.
TEST(SenderPayload, ResizeSendKeepsDirectionAndBase) {
  const struct {
    const char* what;
    Result<std::uint32_t> got, want;
  } cases[] = {
      {"one word", resize_send(kSend64, 1), std::uint32_t{0x78000801}},
      {"64 words", resize_send(0x78000801, 64), kSend64},
      {"no words", resize_send(kSend64, 0), schedule_error("initial send size")},
      {"65 words", resize_send(kSend64, 65), schedule_error("initial send size")},
      {"a send-off", resize_send(kSendOff36, 1), schedule_error("initial send size")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The first argument is the word count minus one, so 63 means 64 words and 64 is already too many.
// The result combines 0x70100000, the count from bit 21, the selector from bit 18 and the operand:
// the pointer case is 1 << 21, 2 << 18 and 0x200, which gives 0x70380200.
TEST(SenderPayload, SendControlCarriesTheEventsControlValue) {
  const struct {
    const char* what;
    Result<std::uint32_t> got, want;
  } cases[] = {
      {"paired neutral XPIC: selector 1, operand 0x640",
       encode_send_control(0, {9, 0x64002640, Kind::PairedNeutral}), std::uint32_t{0x70140640}},
      {"ordinary XPIC at 64 words: selector 0", encode_send_control(63, {9, kSource5, Kind::OrdinarySource}),
       std::uint32_t{0x77F00005}},
      {"format PIC: selector 3, low 18 bits kept", encode_send_control(0, {9, 0x6007FFFE, Kind::Format}),
       std::uint32_t{0x701FFFFE}},
      {"pointer PIC: selector 2", encode_send_control(1, {9, kPointer0x200, Kind::Pointer}),
       std::uint32_t{0x70380200}},
      {"65 words", encode_send_control(64, {9, kSource5, Kind::OrdinarySource}), schedule_error("SENDPIC count")},
      {"base switch", encode_send_control(0, {20, 0x43F080A7, Kind::OutgoingBase}),
       schedule_error("base switch inside send")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The variables that emit_sender_words updates in place, together with the words it appended, so
// that a test can check them all after the call.
struct Sends {
  Words words;
  std::uint32_t clock = 0;
  std::uint32_t remaining = 0;
  std::uint32_t sent = 0;
  bool started = false;
  Result<void> result;
};

// Fills the sink with length placeholder words first, because alignment depends on the index at
// which emission starts, and removes them again so that only new words are compared. The SEND
// passed in is for one word; the emitted size comes from count.
Sends emit(std::size_t length, bool started, std::uint32_t remaining, std::uint32_t count,
           std::optional<std::uint32_t> parity) {
  Sends s;
  s.words = Words(length, 0xDEADBEEF);
  s.started = started;
  s.remaining = remaining;
  s.result = emit_sender_words(s.words, s.clock, 0x78000801, 1, s.remaining, s.sent, s.started, count, parity);
  s.words.erase(s.words.begin(), s.words.begin() + static_cast<std::ptrdiff_t>(length));
  return s;
}

// The parity is that of the index where the next word will stand. From index 0, a single SEND of
// 49 words would leave index 1; split into 1 + 48 it leaves index 2. The last chunk that has a
// word to spare is split: with 65 words the final chunk of one word has none, so the SEND of 64
// becomes 1 + 63.
TEST(SenderWords, ChunksAndParitySplits) {
  const struct {
    const char* what;
    std::size_t length;
    bool started;
    std::uint32_t count;
    std::optional<std::uint32_t> parity;
    Words want;
  } cases[] = {
      {"first chunk is a SEND of at most 64", 0, false, 100, std::nullopt, Words{kSend64, kSendOff36}},
      {"later chunks are send-offs", 0, true, 4100, std::nullopt, Words{kSendOff4096, 0x70600001}},
      {"parity already met", 1, false, 49, 0, Words{0x7E000801}},
      {"odd SEND split into 1 + 48", 0, false, 49, 0, Words{0x78000801, 0x75E00001}},
      {"last chunk split, not the SEND", 0, false, 100, 1, Words{kSend64, 0x70000001, 0x74400001}},
      {"the last chunk of one word is passed over", 0, false, 65, 1, Words{0x78000801, 0x77C00001, 0x70000001}},
      {"nothing to send after the SEND", 3, true, 0, 1, Words{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Sends s = emit(c.length, c.started, 5000, c.count, c.parity);
    ASSERT_EQ(s.result, Result<void>{});
    EXPECT_EQ(s.words, c.want);
    // One word is sent per cycle, so the clock and the sent count rise by count and the remainder
    // falls by it, however the words were chunked.
    EXPECT_EQ(s.clock, c.count);
    EXPECT_EQ(s.sent, c.count);
    EXPECT_EQ(s.remaining, 5000 - c.count);
    // Emitting any word means the SEND is out, and later chunks must then be send-offs.
    EXPECT_EQ(s.started, c.started || c.count > 0);
  }
}

// Nothing may be emitted beyond the remaining payload, and the first word of a message must be a
// plain SEND, so a control cannot take its place. Correcting the parity needs a chunk of at least
// two words, which neither an empty run nor a single word offers.
TEST(SenderWords, FailsWhenNoWordCanBeSpared) {
  const struct {
    const char* what;
    std::size_t length;
    bool started;
    std::uint32_t remaining, count;
    std::optional<std::uint32_t> parity;
    ExchangeError want;
  } cases[] = {
      {"more words than remain", 0, true, 10, 11, std::nullopt, ExchangeError::schedule("sender payload overflow")},
      {"a control on the first payload word", 0, false, 10, 0, std::nullopt,
       ExchangeError::schedule("unencodable initial send control")},
      {"nothing to send at the wrong parity", 1, true, 10, 0, 0,
       ExchangeError::schedule("SENDPICP instruction alignment")},
      {"one single-word chunk at the wrong parity", 0, false, 10, 1, 0,
       ExchangeError::schedule("SENDPICP instruction alignment")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(emit(c.length, c.started, c.remaining, c.count, c.parity).result, std::unexpected(c.want));
  }
}

struct Message {
  Words words;
  std::uint32_t clock = 0;
  Result<void> result;
};

// The sink starts empty, so indices in the words are also the indices that alignment is judged by.
// The clock is where the timeline stands before the message, and a later start produces a leading
// delay.
Message message(const ScheduledSenderRow& sender, const std::vector<ReceiveEvent>& controls,
                std::uint32_t clock = 0) {
  Message m;
  m.clock = clock;
  m.result = append_sender_message(m.words, m.clock, sender, controls);
  return m;
}

// The chunks of the input row are not kept, only their total. A SEND of 10 with send-offs of 4096
// and 894 makes 5000 words, which come out as 64, 4096 and 840.
TEST(SenderMessage, PayloadsWithoutControlsAreRechunked) {
  const struct {
    const char* what;
    ScheduledSenderRow sender;
    Words want;
  } cases[] = {
      {"100 words at cycle 31", {sender_row({kSend64, kSendOff36}), 31, 131}, Words{0x40A0001E, kSend64, kSendOff36}},
      {"5000 words from a SEND of 10", {sender_row({0x79200801, kSendOff4096, kSendOff894}), 0, 5000},
       Words{kSend64, kSendOff4096, 0x70E34001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Message m = message(c.sender, {});
    ASSERT_EQ(m.result, Result<void>{});
    EXPECT_EQ(m.words, c.want);
    EXPECT_EQ(m.clock, c.sender.end_cycles);
  }
}

// A control at start + 50 is fused into a send issued at 49, so the SEND covers 49 words and the
// SENDPIC the other 51. For a pair at that place the SEND is split into 1 + 48 to reach index 2,
// and the pair reads from address 0x100 + 49 = 0x131.
TEST(SenderMessage, ControlsAreFusedOneCycleBeforeTheyTakeEffect) {
  const Row row = sender_row({kSend64, kSendOff36});
  const ReceiveEvent pointer{0, kPointer0x200, Kind::Pointer};
  const ReceiveEvent source{0, kSource7, Kind::OrdinarySource};
  // Takes the event by value, so the shared pointer and source events keep their cycle of 0 and
  // can be reused for each case.
  const auto at = [](ReceiveEvent e, std::uint32_t cycles) {
    e.cycles = cycles;
    return e;
  };
  const struct {
    const char* what;
    std::uint32_t start;
    std::vector<ReceiveEvent> controls;
    Words want;
  } cases[] = {
      {"one XPIC control at start + 50", 0, {{50, kSource5, Kind::OrdinarySource}},
       Words{0x7E000801, 0x76500005}},
      {"a control on the last payload word", 0, {{100, kSource5, Kind::OrdinarySource}},
       Words{kSend64, 0x74400001, 0x70100005}},
      {"a pair split off an odd SEND", 0, {at(pointer, 50), at(source, 50)},
       Words{0x78000801, 0x75E00001, 0xF6400989, 0x001C0200}},
      // The SENDPIC before the pair gives up a cycle so that the send-off in
      // between brings the pair to an even word index.
      {"a single control leaves the next pair a word", 5,
       {{15, kSource5, Kind::OrdinarySource}, at(pointer, 35), at(source, 35)},
       Words{0x40A00004, 0x79000801, 0x72500005, 0x70000001, 0xF7E008E9, 0x001C0200, 0x70C00001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Message m = message({row, c.start, c.start + 100}, c.controls);
    ASSERT_EQ(m.result, Result<void>{});
    EXPECT_EQ(m.words, c.want);
    EXPECT_EQ(m.clock, c.start + 100);
  }
}

// A pair 65 cycles after the previous fused send, which ends at an even word
// index: that send stops at 63 words, not 64, so that the pair has two words
// to send before it and one of them to split off for its alignment.
TEST(SenderMessage, SendCutAtSixtyFourWordsLeavesTheNextPairTwoWords) {
  const ScheduledSenderRow sender{sender_row({kSend64, 0x70E08001}), 0, 200};
  const std::vector<ReceiveEvent> controls = {{10, kSource5, Kind::OrdinarySource},
                                              {75, kPointer0x200, Kind::Pointer},
                                              {75, kSource7, Kind::OrdinarySource}};
  const Message m = message(sender, controls);
  ASSERT_EQ(m.result, Result<void>{});
  // The SEND covers 9 words, the SENDPIC 63 and two single words follow, so the pair is issued at
  // 74 and stands at index 4. With 64 words in the SENDPIC one word would be left, the pair would
  // stand at index 3, and a single word cannot be split to move it.
  EXPECT_EQ(m.words, (Words{0x79000801, 0x77D00005, 0x70000001, 0x70000001, 0xF7E00A51, 0x001C0200, 0x77A00001}));
  EXPECT_EQ(m.clock, 200u);
}

// Random payloads with random single and paired controls at least three
// cycles apart always encode, and reading the words back gives every fused
// control on its cycle, every pair at an even index sending from where the
// payload stands, and the whole payload ending on end_cycles.
TEST(SenderMessage, RandomControlsLandOnTheirCycles) {
  constexpr std::uint64_t kSeed = 0x73656e646572;
  SplitMix64 rng(kSeed);
  constexpr std::uint32_t kBase = 0x100;
  for (int index = 0; index < 500; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", case " << index);
    const auto payload = static_cast<std::uint32_t>(rng.between(1, 4148));
    const auto start = static_cast<std::uint32_t>(rng.between(0, 1000));
    // The clock lies at or before the start, so that messages both with and without a leading
    // delay are tried.
    const auto clock = static_cast<std::uint32_t>(rng.between(0, start));
    Row row{kSyncWord};
    std::size_t at = 1;
    row[at++] = *resize_send(kSend64, std::min(payload, 64u));
    // At most 4084 words are left after the SEND, so the loop adds no more than one send-off, or
    // none for a payload of up to 64 words.
    for (std::uint32_t rest = payload - std::min(payload, 64u); rest != 0;) {
      const std::uint32_t chunk = std::min(rest, 4096u);
      row[at++] = send_off(chunk - 1, 1, 0);
      rest -= chunk;
    }
    row[at] = kReturnWord;

    std::vector<ReceiveEvent> controls;
    std::vector<std::size_t> group_sizes;
    // The first control is at least three cycles after the start, which leaves two payload words
    // before its issue; a pair may need to split them to reach an even index. The bound is
    // inclusive because a control at the end cycle is fused into the last payload word. A short
    // payload may get no control at all.
    for (std::uint64_t cycles = start + rng.between(3, 150); cycles <= std::uint64_t{start} + payload;
         cycles += rng.between(3, 150)) {
      const auto c = static_cast<std::uint32_t>(cycles);
      if (rng.chance(1, 2)) {
        const ReceiveEvent pointer{c, kPointer0x200, Kind::Pointer};
        const ReceiveEvent source{c, kSource7, Kind::OrdinarySource};
        // The two controls of a pair are listed in either order, as both orders have to encode.
        const bool pointer_first = rng.chance(1, 2);
        controls.push_back(pointer_first ? pointer : source);
        controls.push_back(pointer_first ? source : pointer);
        group_sizes.push_back(2);
      } else {
        controls.push_back(rng.chance(1, 2) ? ReceiveEvent{c, kSource5, Kind::OrdinarySource}
                                            : ReceiveEvent{c, kPointer0x200, Kind::Pointer});
        group_sizes.push_back(1);
      }
    }
    SCOPED_TRACE(::testing::Message() << "payload " << payload << " at " << start << ", " << group_sizes.size()
                                      << " control groups");

    const Message m = message({row, start, start + payload}, controls, clock);
    ASSERT_EQ(m.result, Result<void>{});
    EXPECT_EQ(m.clock, start + payload);
    // The words cover the delay before the payload too, so their cycles are counted from the clock
    // and not from the start.
    EXPECT_EQ(plan_event_cycles(m.words), Result<std::uint32_t>{start + payload - clock});

    std::uint32_t cycle = clock;
    std::uint32_t sent = 0;
    std::size_t group = 0;
    std::size_t event = 0;
    // Replays the words in order: cycle is the issue cycle of the current word, sent the payload
    // words already out, group the next control cycle expected, and event the first control of
    // that group.
    for (std::size_t i = 0; i < m.words.size(); ++i) {
      const std::uint32_t word = m.words[i];
      const bool pair = is_send_control_pair(word);
      if (pair || is_send_control(word)) {
        ASSERT_LT(group, group_sizes.size()) << "word " << i;
        EXPECT_EQ(group_sizes[group], pair ? 2u : 1u) << "word " << i;
        // A fused send is issued one cycle before its control takes effect. Comparing the first
        // event is enough for a pair, as both of its events share the cycle.
        EXPECT_EQ(cycle + 1, controls[event].cycles) << "word " << i;
        if (pair) {
          EXPECT_EQ(i % 2, 0u) << "word " << i;
          // A SENDPICP carries its own source address, so it must name the word where the payload
          // stands; a wrong one would send other data without changing the timing.
          EXPECT_EQ(detail::kSendControlPairSource.extract(word), kBase + sent) << "word " << i;
        }
        event += group_sizes[group++];
      }
      // Delay words move the cycle on but send nothing, so they are left out of the payload count.
      if (is_payload_send(word) || pair || is_send_control(word)) sent += instruction_advance(word);
      cycle += instruction_advance(word);
      // Steps over the control data of the pair, whose bits could otherwise be read as an
      // instruction.
      if (pair) ++i;
    }
    // Checking inside the loop cannot notice controls missing at the end, so the number of groups
    // is compared here.
    EXPECT_EQ(group, group_sizes.size());
    EXPECT_EQ(sent, payload);
    EXPECT_EQ(cycle, start + payload);
  }
}

// The pair makes both sinks go through the alignment step, which depends on the number of words
// already held. The delay, the SEND and the SENDPIC take indices 0 to 2, so the pair would stand
// at 3; the SENDPIC gives up one of its 25 words to a send-off, and the pair moves to 4.
TEST(SenderMessage, SameWordsInEitherSink) {
  const ScheduledSenderRow sender{sender_row({kSend64, kSendOff36}), 31, 131};
  const std::vector<ReceiveEvent> controls = {{45, kSource5, Kind::OrdinarySource},
                                              {70, kPointer0x200, Kind::Pointer},
                                              {70, kSource7, Kind::OrdinarySource}};
  Words vector_sink;
  Chunked<std::uint32_t> chunked_sink;
  std::uint32_t vector_clock = 0;
  std::uint32_t chunked_clock = 0;
  ASSERT_EQ(append_sender_message(vector_sink, vector_clock, sender, controls), Result<void>{});
  ASSERT_EQ(append_sender_message(chunked_sink, chunked_clock, sender, controls), Result<void>{});
  EXPECT_EQ(chunked_sink.to_vec(), vector_sink);
  EXPECT_EQ(chunked_clock, vector_clock);
}

// Most cases sit on a boundary. With the payload on cycles 10 to 110, a control at 11 is issued at
// 10, before any word is out, and one at 111 is issued at 110, when nothing is left to carry it. A
// base switch at 22 is issued at 9, the same cycle as the control at 10, which leaves that
// control's send no words.
TEST(SenderMessage, BrokenRowsAndControlsFailWithTheirError) {
  const Row row = sender_row({kSend64, kSendOff36});
  const ReceiveEvent source{0, kSource5, Kind::OrdinarySource};
  const auto at = [](ReceiveEvent e, std::uint32_t cycles) {
    e.cycles = cycles;
    return e;
  };
  const struct {
    const char* what;
    ScheduledSenderRow sender;
    std::vector<ReceiveEvent> controls;
    // The clock is 0 except where it matters: 11 lies past the start at 10, and 0xFFFFFFF0 equals
    // the start, so no delay precedes a payload whose 100 words would pass the largest 32-bit
    // cycle.
    std::uint32_t clock;
    ExchangeError want;
  } cases[] = {
      {"clock past the payload start", {row, 10, 110}, {}, 11, ExchangeError::schedule("plan delay order")},
      {"row without a SEND", {sender_row({kSendOff36}), 0, 36}, {}, 0, ExchangeError::schedule("sender payload")},
      {"control at start + 1", {row, 10, 110}, {at(source, 11)}, 0,
       ExchangeError::schedule("unencodable initial send control")},
      {"control at the payload start", {row, 10, 110}, {at(source, 10)}, 0,
       ExchangeError::schedule("send control order")},
      {"control at cycle 0", {row, 0, 100}, {at(source, 0)}, 0, ExchangeError::schedule("send control at phase entry")},
      {"control past the last payload word", {row, 10, 110}, {at(source, 111)}, 0,
       ExchangeError::schedule("send control beyond payload")},
      {"controls out of order", {row, 10, 110}, {at(source, 50), at(source, 40)}, 0,
       ExchangeError::schedule("send control order")},
      {"pair one word into the payload", {row, 0, 100}, {{2, kPointer0x200, Kind::Pointer}, at(source, 2)}, 0,
       ExchangeError::schedule("SENDPICP instruction alignment")},
      {"no cycle left for the fused send", {row, 0, 100}, {at(source, 10), {22, 0x43F080A7, Kind::OutgoingBase}}, 0,
       ExchangeError::schedule("empty receive-control continuation")},
      {"base switch inside the payload", {row, 0, 100}, {{30, 0x43F080A7, Kind::OutgoingBase}}, 0,
       ExchangeError::schedule("base switch inside send")},
      {"three controls on one cycle", {row, 0, 100},
       {{30, kPointer0x200, Kind::Pointer}, at(source, 30), at(source, 30)}, 0,
       ExchangeError::schedule("SENDPICP operand")},
      {"payload ending before end_cycles", {row, 31, 132}, {}, 0, ExchangeError::schedule("sender payload horizon")},
      {"payload ending after end_cycles", {row, 31, 130}, {at(source, 60)}, 0,
       ExchangeError::schedule("sender payload horizon")},
      {"payload running past the last cycle", {row, 0xFFFFFFF0, 0xFFFFFFFF}, {}, 0xFFFFFFF0,
       ExchangeError::schedule("sender payload horizon")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message(c.sender, c.controls, c.clock).result, std::unexpected(c.want));
  }
}

}  // namespace
}  // namespace vexil_exchange
