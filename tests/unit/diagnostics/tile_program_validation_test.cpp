// Tile program validation: correct programs for receive-only, send-only and
// mixed schedules pass; one fault injected into a correct program or its
// schedule fails with the error of the first check it breaks; the debug event
// of a control mismatch reports the position and the window around it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "detail/emission.hpp"
#include "detail/schedule_encoder.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Words = std::vector<std::uint32_t>;
using Kind = ReceiveEventKind;

// SEND of 64 words from word address 0x100 in direction 1, and a send-off of
// 36 more: a 100-word payload.
constexpr std::uint32_t kSend64 = 0x7FE00801;
constexpr std::uint32_t kSendOff36 = 0x74600001;

// A sender row of one 100-word payload, and one of a single 64-word SEND.
constexpr Row kRow100{kSyncWord, kSend64, kSendOff36, kReturnWord};
constexpr Row kRow64{kSyncWord, kSend64, kReturnWord};

// Receive events, each written by the delay that carries its control value.
ReceiveEvent pointer(std::uint32_t cycles, std::uint32_t word_address) {
  return {cycles, delay_pic(0, 0, word_address), Kind::Pointer};
}
ReceiveEvent format(std::uint32_t cycles, std::uint32_t value) {
  return {cycles, delay_pic(0, 1, value), Kind::Format};
}
ReceiveEvent xpic(std::uint32_t cycles, Kind kind, std::uint32_t selection) {
  const bool paired = kind == Kind::PairedSource || kind == Kind::PairedNeutral;
  return {cycles, delay_xpic(0, paired ? 1 : 0, selection), kind};
}
ReceiveEvent outgoing_base(std::uint32_t cycles, std::uint8_t register_number) {
  return {cycles, *encode_put_special_m(kOutgoingBaseSpecial, register_number), Kind::OutgoingBase};
}

// A tile's schedule, kept as plain lists so that a test can change any part
// of it, and the program encoded from it.
struct Program {
  std::vector<ScheduledSenderRow> rows;
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon = 0;
  Words words;

  [[nodiscard]] TileProgramSchedule schedule() const {
    TileProgramSchedule schedule;
    for (const ScheduledSenderRow& row : rows) TileProgramScheduleTestAccess::senders(schedule).push(row);
    for (const ReceiveEvent& event : events) TileProgramScheduleTestAccess::receive_events(schedule).push(event);
    TileProgramScheduleTestAccess::event_cycles(schedule) = horizon;
    return schedule;
  }
  [[nodiscard]] Result<PlanProgramDiagnostic> validate(std::size_t tile = 3) const {
    return validate_tile_program(tile, schedule(), words);
  }
};

// A schedule of at most one sender row and its program, laid out with the
// emitters: the events up to the row's start as timed controls, the events
// inside its payload fused into its sends, the rest as timed controls up to
// the horizon, then the return word.
Program emitted(std::optional<ScheduledSenderRow> row, std::vector<ReceiveEvent> events, std::uint32_t horizon) {
  Program program{{}, std::move(events), horizon, {}};
  std::uint32_t clock = 0;
  std::vector<ReceiveEvent> before;
  std::vector<ReceiveEvent> inside;
  std::vector<ReceiveEvent> after;
  for (const ReceiveEvent& event : program.events) {
    if (row && event.cycles <= row->start_cycles) {
      before.push_back(event);
    } else if (row && event.cycles <= row->end_cycles) {
      inside.push_back(event);
    } else {
      after.push_back(event);
    }
  }
  if (row) {
    program.rows.push_back(*row);
    EXPECT_EQ(append_receive_events(program.words, clock, before, row->start_cycles, true), Result<void>{});
    EXPECT_EQ(append_sender_message(program.words, clock, *row, inside), Result<void>{});
  }
  EXPECT_EQ(append_receive_events(program.words, clock, after, horizon, true), Result<void>{});
  program.words.push_back(kReturnWord);
  return program;
}

// Receives only: an ordinary pointer and source set up together, their
// teardown, then a paired format whose PIC value has the format flag (bit 18)
// set, and a paired source.
Program receive_only() {
  return emitted(std::nullopt,
                 {pointer(5, 0x200), xpic(5, Kind::OrdinarySource, 7),
                  xpic(40, Kind::OrdinaryNeutral, kNeutralSelection), format(60, 1), xpic(70, Kind::PairedSource, 9)},
                 90);
}

// Sends only: one 100-word message from cycle 20.
Program send_only() { return emitted(ScheduledSenderRow{kRow100, 20, 120}, {}, 130); }

// Both: a receive set up before the message (a SENDPICP that sends nothing
// outward), torn down by a control fused into the message's payload (a
// SENDPIC), and an outgoing base switch after the message.
Program mixed() {
  return emitted(ScheduledSenderRow{kRow100, 20, 120},
                 {pointer(5, 0x200), xpic(5, Kind::OrdinarySource, 7),
                  xpic(50, Kind::OrdinaryNeutral, kNeutralSelection), outgoing_base(150, 15)},
                 160);
}

// Success or the error, without the diagnostic.
Result<void> outcome(const Result<PlanProgramDiagnostic>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Index of the first word that `holds`.
template <class Predicate>
std::size_t index_of(const Words& words, Predicate holds) {
  const auto at = std::ranges::find_if(words, holds);
  EXPECT_NE(at, words.end());
  return static_cast<std::size_t>(at - words.begin());
}

std::size_t event_of_kind(const Program& program, Kind kind) {
  const auto at = std::ranges::find(program.events, kind, &ReceiveEvent::kind);
  EXPECT_NE(at, program.events.end());
  return static_cast<std::size_t>(at - program.events.begin());
}

std::uint32_t send_words(std::uint32_t count) { return *encode_send(count - 1, 1, 0x100); }

TEST(ValidateTileProgram, AcceptsCorrectPrograms) {
  const struct {
    const char* what;
    Program program;
  } cases[] = {
      {"receive only", receive_only()},
      {"send only", send_only()},
      {"mixed", mixed()},
      // A teardown on a message's first cycle goes before the message as an
      // XPIC delay stretched to end on that cycle.
      {"control on the first payload cycle",
       {{{{kSyncWord, 0x40A0001C, 0x7B6B8003, kReturnWord}, 5354, 5382}},
        {{5354, 0x6406C640, Kind::OrdinaryNeutral}},
        5382,
        {0x40A004E9, 0x67FFC640, 0x7B6B8003, kReturnWord}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto listing = diagnose_plan_program(c.program.words, std::nullopt);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    SCOPED_TRACE(render(*listing));
    const auto result = c.program.validate();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *listing);
  }
}

// A correct mixed program with one fault injected into the program or its
// schedule fails with the error of the first check the fault breaks.
TEST(ValidateTileProgram, EachInjectedFaultFailsWithItsError) {
  const struct {
    const char* what;
    void (*inject)(Program&);
    ExchangeError want;
  } cases[] = {
      {"program cut after the first word of its SENDPICP",
       [](Program& p) { p.words.resize(index_of(p.words, is_send_control_pair) + 1); },
       ExchangeError::schedule("truncated SENDPICP payload")},
      {"schedule horizon a cycle longer", [](Program& p) { ++p.horizon; },
       ExchangeError::schedule("encoded tile horizon mismatch")},
      {"an extra delay before the return", [](Program& p) { p.words.insert(p.words.end() - 1, delay(0)); },
       ExchangeError::schedule("encoded tile horizon mismatch")},
      {"an unknown word before the return", [](Program& p) { p.words.insert(p.words.end() - 1, 0); },
       ExchangeError::schedule("unknown encoded exchange instruction")},
      {"a put to a special other than a base", [](Program& p) { p.words.insert(p.words.end() - 1, 0x438080a6); },
       ExchangeError::schedule("unknown encoded exchange instruction")},
      {"a branch through a register other than the return one",
       [](Program& p) { p.words.insert(p.words.end() - 1, br_m(3)); },
       ExchangeError::schedule("unknown encoded exchange instruction")},
      {"base switch from another register in the schedule",
       [](Program& p) { p.events[event_of_kind(p, Kind::OutgoingBase)] = outgoing_base(150, 6); },
       ExchangeError::schedule("encoded outgoing base mismatch")},
      {"base switch a cycle later in the schedule",
       [](Program& p) { p.events[event_of_kind(p, Kind::OutgoingBase)].cycles = 151; },
       ExchangeError::schedule("encoded outgoing base mismatch")},
      {"base switch missing from the schedule",
       [](Program& p) { p.events.erase(p.events.begin() + std::ptrdiff_t(event_of_kind(p, Kind::OutgoingBase))); },
       ExchangeError::schedule("encoded outgoing base mismatch")},
      {"program writes the incoming base instead",
       [](Program& p) {
         const std::uint32_t outgoing = *encode_put_special_m(kOutgoingBaseSpecial, 15);
         std::ranges::replace(p.words, outgoing, *encode_put_special_m(kIncomingBaseSpecial, 15));
       },
       ExchangeError::schedule("encoded outgoing base mismatch")},
      {"pointer address changed in the schedule",
       [](Program& p) { p.events[event_of_kind(p, Kind::Pointer)] = pointer(5, 0x204); },
       ExchangeError::schedule("encoded incoming-control mismatch")},
      {"teardown a cycle later in the schedule",
       [](Program& p) { p.events[event_of_kind(p, Kind::OrdinaryNeutral)].cycles = 51; },
       ExchangeError::schedule("encoded incoming-control mismatch")},
      {"teardown missing from the schedule",
       [](Program& p) { p.events.erase(p.events.begin() + std::ptrdiff_t(event_of_kind(p, Kind::OrdinaryNeutral))); },
       ExchangeError::schedule("encoded incoming-control mismatch")},
      {"an extra control in the schedule",
       [](Program& p) { p.events.push_back(xpic(155, Kind::OrdinarySource, 3)); },
       ExchangeError::schedule("encoded incoming-control mismatch")},
      {"sender row starting a cycle later", [](Program& p) { p.rows[0].start_cycles = 21; },
       ExchangeError::schedule("encoded sender interval mismatch")},
      {"sender row ending a cycle earlier", [](Program& p) { p.rows[0].end_cycles = 119; },
       ExchangeError::schedule("encoded sender interval mismatch")},
      {"sender row ending a cycle later", [](Program& p) { p.rows[0].end_cycles = 121; },
       ExchangeError::schedule("encoded sender interval mismatch")},
      {"sender row where nothing is sent", [](Program& p) { p.rows[0] = {p.rows[0].row, 125, 135}; },
       ExchangeError::schedule("encoded sender interval mismatch")},
      {"sender row missing from the schedule", [](Program& p) { p.rows.clear(); },
       ExchangeError::schedule("unexpected encoded outgoing interval")},
  };
  {
    const Program intact = mixed();
    ASSERT_EQ(outcome(intact.validate()), Result<void>{});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program = mixed();
    c.inject(program);
    EXPECT_EQ(outcome(program.validate()), std::unexpected(c.want));
  }
}

// Hand-written programs at the edges: empty programs, sends without any
// scheduled row, writes of the incoming base, and a truncated SENDPICP that
// fails in decoding before the horizon is compared.
TEST(ValidateTileProgram, EmptySchedulesAndSendsWithoutRows) {
  const ReceiveEvent source = xpic(1, Kind::OrdinarySource, 5);
  const std::uint32_t send_nothing_outward = *encode_send(3, 0, 0x100);
  const struct {
    const char* what;
    std::vector<ReceiveEvent> events;
    std::uint32_t horizon;
    Words words;
    Result<void> want;
  } cases[] = {
      {"empty program", {}, 0, {}, Result<void>{}},
      {"return alone", {}, 0, {kReturnWord}, Result<void>{}},
      {"cut SENDPICP", {}, 0, {0xF6600000}, schedule_error("truncated SENDPICP payload")},
      {"SEND with send control 0", {}, 4, {send_nothing_outward, kReturnWord}, Result<void>{}},
      {"SEND with direction 1", {}, 4, {send_words(4), kReturnWord},
       schedule_error("unexpected encoded outgoing interval")},
      {"SENDPIC, whose send control is absent", {source}, 4, {*encode_send_control(3, source), kReturnWord},
       schedule_error("unexpected encoded outgoing interval")},
      {"incoming base write", {}, kExchangeBaseWriteAdvance,
       {*encode_put_special_m(kIncomingBaseSpecial, 8), kReturnWord}, Result<void>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Program program{{}, c.events, c.horizon, c.words};
    EXPECT_EQ(outcome(program.validate()), c.want);
  }
}

// A control takes effect one cycle after the send that carries it starts, and
// when the delay that writes it ends; controls of one cycle match whatever
// order the program and the schedule hold them in.
TEST(ValidateTileProgram, ControlsCompareOnTheCycleTheyTakeEffect) {
  const ReceiveEvent at11 = xpic(11, Kind::OrdinarySource, 5);
  const ScheduledSenderRow row_from_10{kRow64, 10, 14};
  const ScheduledSenderRow row_from_11{kRow64, 11, 14};
  const Program paired = receive_only();
  std::vector<ReceiveEvent> swapped = paired.events;
  std::swap(swapped[0], swapped[1]);
  const struct {
    const char* what;
    Program program;
    Result<void> want;
  } cases[] = {
      {"carried by a send starting at 10",
       {{row_from_10}, {at11}, 14, {delay(9), *encode_send_control(3, at11), kReturnWord}}, Result<void>{}},
      {"written by a delay ending at 11", {{}, {at11}, 14, {delay_xpic(10, 0, 5), delay(2), kReturnWord}},
       Result<void>{}},
      {"carried by a send starting at 11",
       {{row_from_11}, {at11}, 14, {delay(10), *encode_send_control(2, at11), kReturnWord}},
       schedule_error("encoded incoming-control mismatch")},
      {"written by a delay ending at 10", {{}, {at11}, 14, {delay_xpic(9, 0, 5), delay(3), kReturnWord}},
       schedule_error("encoded incoming-control mismatch")},
      {"pair in schedule order", paired, Result<void>{}},
      {"pair with the schedule's events swapped", {{}, swapped, paired.horizon, paired.words}, Result<void>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.program.validate()), c.want);
  }
}

// A scheduled row [10, 30) must be covered by sends that chain without gap
// from its first cycle to its end; sends outside every row are stray.
TEST(ValidateTileProgram, SendsChainOverEachRow) {
  const ScheduledSenderRow row{kRow64, 10, 30};
  const std::uint32_t send_nothing_outward = *encode_send(1, 0, 0x100);
  const struct {
    const char* what;
    Words words;
    Result<void> want;
  } cases[] = {
      {"one send", {delay(9), send_words(20)}, Result<void>{}},
      {"two sends meeting at 20", {delay(9), send_words(10), send_words(10), delay(0)}, Result<void>{}},
      {"a send with send control 0 after the row", {delay(9), send_words(20), send_nothing_outward}, Result<void>{}},
      {"a gap at 20", {delay(9), send_words(10), delay(0), send_words(9)},
       schedule_error("encoded sender interval mismatch")},
      {"chain ending at 29", {delay(9), send_words(10), send_words(9), delay(0)},
       schedule_error("encoded sender interval mismatch")},
      {"chain ending at 31", {delay(9), send_words(10), send_words(11)},
       schedule_error("encoded sender interval mismatch")},
      {"chain starting at 11", {delay(10), send_words(19)}, schedule_error("encoded sender interval mismatch")},
      {"chain starting at 9", {delay(8), send_words(21)}, schedule_error("encoded sender interval mismatch")},
      {"no send at all", {delay(29)}, schedule_error("encoded sender interval mismatch")},
      {"a stray send after the row", {delay(9), send_words(20), delay(4), send_words(2)},
       schedule_error("unexpected encoded outgoing interval")},
      {"a stray send before the row", {delay(3), send_words(2), delay(3), send_words(20)},
       schedule_error("unexpected encoded outgoing interval")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program{{row}, {}, 0, c.words};
    program.words.push_back(kReturnWord);
    const auto cycles = plan_event_cycles(std::span<const std::uint32_t>(program.words));
    ASSERT_TRUE(cycles.has_value()) << cycles.error();
    program.horizon = *cycles;
    EXPECT_EQ(outcome(program.validate()), c.want);
  }
}

// Every event a handler accepts, with its fields as name and value.
class RecordingHandler final : public LogHandler {
 public:
  struct Event {
    LogLevel level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, LogValue>> fields;
  };

  explicit RecordingHandler(bool accept = true) : accept_(accept) {}
  [[nodiscard]] bool enabled(LogLevel, std::string_view) const override { return accept_; }
  void log(const LogEvent& event) override {
    Event recorded{event.level, std::string(event.target), std::string(event.message), {}};
    for (const LogField& field : event.fields) recorded.fields.emplace_back(std::string(field.name), field.value);
    events.push_back(std::move(recorded));
  }

  std::vector<Event> events;

 private:
  bool accept_;
};

// `count` ordinary source selections, one a cycle from cycle 1, selecting
// senders 1, 2, ...: as schedule events, and as a program of one-cycle XPIC
// delays padded to `horizon`.
std::vector<ReceiveEvent> selections(std::uint32_t count) {
  std::vector<ReceiveEvent> events;
  for (std::uint32_t i = 1; i <= count; ++i) events.push_back(xpic(i, Kind::OrdinarySource, i));
  return events;
}
Words selection_program(std::uint32_t count, std::uint32_t horizon) {
  Words words;
  for (std::uint32_t i = 1; i <= count; ++i) words.push_back(delay_xpic(0, 0, i));
  if (horizon > count) words.push_back(delay(horizon - count - 1));
  words.push_back(kReturnWord);
  return words;
}

TEST(ValidateTileProgram, ControlMismatchLogsThePositionAndTheWindowAroundIt) {
  // The program's 10 selections agree with the first 10 of the schedule's 12.
  const Program shorter{{}, selections(12), 12, selection_program(10, 12)};
  // 6 against 6, differing at position 1 (cycle 2 selects sender 9).
  Program changed{{}, selections(6), 6, selection_program(6, 6)};
  changed.words[1] = delay_xpic(0, 0, 9);
  // No control in the program, one in the schedule.
  const Program none{{}, selections(1), 1, selection_program(0, 1)};

  const auto fields = [](std::uint64_t first, std::uint64_t actual_len, std::uint64_t expected_len, std::string actual,
                         std::string expected, std::string actual_window, std::string expected_window) {
    return std::vector<std::pair<std::string, LogValue>>{
        {"tile", std::uint64_t{7}},
        {"first_mismatch", first},
        {"actual_len", actual_len},
        {"expected_len", expected_len},
        {"actual", std::move(actual)},
        {"expected", std::move(expected)},
        {"actual_window", std::move(actual_window)},
        {"expected_window", std::move(expected_window)},
    };
  };
  const struct {
    const char* what;
    const Program& program;
    std::vector<std::pair<std::string, LogValue>> want;
  } cases[] = {
      {"actual a prefix of expected", shorter,
       fields(10, 10, 12, "None", "Some((11, IncomingControl { stream: Xpic, value: 11 }))",
              "Some([(8, IncomingControl { stream: Xpic, value: 8 })"
              ", (9, IncomingControl { stream: Xpic, value: 9 })"
              ", (10, IncomingControl { stream: Xpic, value: 10 })])",
              "Some([(8, IncomingControl { stream: Xpic, value: 8 })"
              ", (9, IncomingControl { stream: Xpic, value: 9 })"
              ", (10, IncomingControl { stream: Xpic, value: 10 })"
              ", (11, IncomingControl { stream: Xpic, value: 11 })"
              ", (12, IncomingControl { stream: Xpic, value: 12 })])")},
      {"one value differs near the start", changed,
       fields(1, 6, 6, "Some((2, IncomingControl { stream: Xpic, value: 9 }))",
              "Some((2, IncomingControl { stream: Xpic, value: 2 }))",
              "Some([(1, IncomingControl { stream: Xpic, value: 1 })"
              ", (2, IncomingControl { stream: Xpic, value: 9 })"
              ", (3, IncomingControl { stream: Xpic, value: 3 })"
              ", (4, IncomingControl { stream: Xpic, value: 4 })"
              ", (5, IncomingControl { stream: Xpic, value: 5 })])",
              "Some([(1, IncomingControl { stream: Xpic, value: 1 })"
              ", (2, IncomingControl { stream: Xpic, value: 2 })"
              ", (3, IncomingControl { stream: Xpic, value: 3 })"
              ", (4, IncomingControl { stream: Xpic, value: 4 })"
              ", (5, IncomingControl { stream: Xpic, value: 5 })])")},
      {"no actual control", none,
       fields(0, 0, 1, "None", "Some((1, IncomingControl { stream: Xpic, value: 1 }))", "None",
              "Some([(1, IncomingControl { stream: Xpic, value: 1 })])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler handler;
    {
      ScopedLogHandler guard(handler);
      EXPECT_EQ(outcome(c.program.validate(7)), schedule_error("encoded incoming-control mismatch"));
    }
    ASSERT_EQ(handler.events.size(), 1u);
    const RecordingHandler::Event& event = handler.events[0];
    EXPECT_EQ(event.level, LogLevel::Debug);
    EXPECT_EQ(event.target, "vexil_exchange::diagnostic");
    EXPECT_EQ(event.message, "encoded incoming controls differ from the phase schedule");
    EXPECT_EQ(event.fields, c.want);
  }
}

TEST(ValidateTileProgram, LogsNothingWhenTheControlsAgreeOrTheHandlerDeclines) {
  const Program shorter{{}, selections(12), 12, selection_program(10, 12)};
  RecordingHandler declining(false);
  RecordingHandler recording;
  {
    ScopedLogHandler guard(declining);
    EXPECT_EQ(outcome(shorter.validate()), schedule_error("encoded incoming-control mismatch"));
  }
  {
    ScopedLogHandler guard(recording);
    EXPECT_EQ(outcome(mixed().validate()), Result<void>{});
    EXPECT_EQ(outcome(Program{{}, selections(3), 12, selection_program(3, 13)}.validate()),
              schedule_error("encoded tile horizon mismatch"));
  }
  EXPECT_TRUE(declining.events.empty());
  EXPECT_TRUE(recording.events.empty());
}

// One transfer of `words` words between `tile` and another tile, read from
// its plan at offset 0 and placed on a copy of `schedule` at its earliest
// offset from `requested`: the copy with the tile's encoded program. A
// placement whose SENDPICP pair cannot reach an even word index is retried a
// cycle later, as the phase builder does.
struct Placed {
  TileProgramSchedule schedule;
  Words program;
};
Placed place_transfer(const TileProgramSchedule& schedule, const MulticastPlan& plan, bool sends,
                      std::uint32_t words, std::uint32_t requested) {
  for (;;) {
    Placed placed{schedule, {}};
    Result<std::uint32_t> offset = schedule_error("no transfer");
    if (sends) {
      const auto timing = scheduled_sender_timing(plan.sender, 0);
      EXPECT_TRUE(timing.has_value());
      offset = earliest_sender_offset(placed.schedule, *timing, requested);
      EXPECT_TRUE(offset.has_value());
      EXPECT_EQ(append_sender_at(placed.schedule, plan.sender, *timing, *offset), Result<void>{});
    } else {
      const auto timing = receive_row_timing(plan.receivers[0], 0);
      EXPECT_TRUE(timing.has_value());
      offset = earliest_receiver_offset(placed.schedule, *timing, words, requested);
      EXPECT_TRUE(offset.has_value());
      EXPECT_TRUE(append_receiver_at(placed.schedule, *timing, *offset, words).has_value());
    }
    auto program = finish(placed.schedule);
    if (!program && program.error() == ExchangeError::schedule("SENDPICP instruction alignment")) {
      requested = *offset + 1;
      continue;
    }
    EXPECT_TRUE(program.has_value()) << program.error();
    placed.program = program.value_or(Words{});
    return placed;
  }
}

// Property: tiles grown by random sends and receives of real plans validate
// after every append, and the program of each append is rejected against
// the schedule before it.
TEST(ValidateTileProgramProperty, EncodedSchedulesValidateAndDifferFromTheirPredecessors) {
  constexpr std::uint64_t kSeed = 0x76616c696461;  // "valida"
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  for (int index = 0; index < 24; ++index) {
    const auto tile = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    TileProgramSchedule schedule;
    const auto appends = rng.between(1, 24);
    for (std::uint64_t step = 0; step < appends; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index << ", append " << step);
      const auto other = static_cast<std::uint16_t>((tile + 1 + rng.below(topology.tile_count() - 1u)) %
                                                    topology.tile_count());
      const auto words = static_cast<std::uint32_t>(rng.between(1, 300));
      const bool sends = rng.chance(1, 2);
      const std::uint16_t receiver[] = {sends ? other : tile};
      auto plan = topology.multicast(sends ? tile : other, receiver, words, 0);
      ASSERT_TRUE(plan.has_value()) << plan.error();
      ASSERT_EQ(patch_receiver_address(plan->receivers[0], static_cast<std::uint32_t>(0x50000 + 4 * rng.below(8192))),
                Result<void>{});
      const auto requested = static_cast<std::uint32_t>(rng.below(schedule.event_cycles() + 300));
      const Placed placed = place_transfer(schedule, *plan, sends, words, requested);
      if (::testing::Test::HasFailure()) return;

      const auto result = validate_tile_program(tile, placed.schedule, placed.program);
      ASSERT_TRUE(result.has_value()) << result.error() << "\n" << placed.schedule;
      EXPECT_EQ(*result, *diagnose_plan_program(placed.program, std::nullopt));
      EXPECT_FALSE(validate_tile_program(tile, schedule, placed.program).has_value());
      schedule = placed.schedule;
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
