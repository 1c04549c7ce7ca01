// Where a receive fits: the control rule's answer for each kind of clash, its
// skips checked against a brute-force search on random tiles, superseded
// teardowns, the base switch search and the gap bound.
#include <cstdint>
#include <limits>
#include <ostream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "detail/receive_fit.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/printers.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {
namespace detail {

// Must stay in the namespace that holds ReceiveFit, where googletest finds it by
// argument-dependent lookup; otherwise a failed comparison would not print these fields by name.
void PrintTo(const ReceiveFit::Skip& skip, std::ostream* out) {
  *out << "Skip { cycles: " << skip.cycles << ", base_write: " << skip.base_write << " }";
}

}  // namespace detail
namespace {

using detail::ReceiveFit;

// One row serves every placed send, since the plain rule below reads only the start cycles.
const Row kSenderRow{kSyncWord, 0x7FE00001, kReturnWord};

ReceiveEvent event_at(std::uint32_t cycles, ReceiveEventKind kind) { return {cycles, 0, kind}; }

// A tile with sends starting at `send_starts` (4 cycles each), switches at
// `switches` and the further receive `events`, all in order.
TileProgramSchedule tile(const std::vector<std::uint32_t>& send_starts, const std::vector<std::uint32_t>& switches,
                         std::vector<ReceiveEvent> events) {
  // The lists are filled directly through the test access, so a test can lay out a tile without
  // going through the scheduler, even one whose own events clash.
  TileProgramSchedule schedule;
  for (const std::uint32_t start : send_starts) {
    TileProgramScheduleTestAccess::senders(schedule).push(ScheduledSenderRow{kSenderRow, start, start + 4});
  }
  // A switch is recorded twice, as an event here and in the switch list below, and the two must
  // agree. The events were taken by value, so the caller's list does not grow.
  for (const std::uint32_t cycles : switches) events.push_back(event_at(cycles, ReceiveEventKind::OutgoingBase));
  // The switches were appended at the end and have to be merged into cycle order; events on one
  // cycle keep the order they were given in.
  std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);
  for (const ReceiveEvent& event : events) TileProgramScheduleTestAccess::receive_events(schedule).push(event);
  TileProgramScheduleTestAccess::base_switches(schedule) = switches;
  return schedule;
}

TEST(ReceiveFit, AnswersEachClashWithTheNextOffsetWorthTrying) {
  // A switch at 100 (written on 88..100), a pointer at 300, a source at 320
  // and a send starting at 500.
  const TileProgramSchedule schedule = tile({500}, {100},
                                            {event_at(300, ReceiveEventKind::Pointer),
                                             event_at(320, ReceiveEventKind::OrdinarySource)});
  constexpr auto kSource = ReceiveEventKind::OrdinarySource;
  constexpr auto kPointer = ReceiveEventKind::Pointer;
  const struct {
    const char* what;
    ReceiveEvent event;
    // Added to the event's cycle before the check: an event at 80 moved by 10 stands at 90, inside
    // the write, and needs 101 - 90 = 11 more.
    std::uint64_t distance;
    // The cycles to move on, 0 meaning that the events fit, and whether a base write was in the
    // way. A skip need not land on a fit: the source at 500 is told to move 1, yet 501 is refused
    // too. A write is cleared in one move, from 88 to 101 in 13.
    ReceiveFit::Skip want;
  } cases[] = {
      {"just before the switch's write", event_at(87, kSource), 0, {0, false}},
      {"on the write's first cycle", event_at(88, kSource), 0, {13, true}},
      {"on the switch itself", event_at(100, kSource), 0, {1, true}},
      {"just after the switch", event_at(101, kSource), 0, {0, false}},
      {"moved into the write", event_at(80, kSource), 10, {11, true}},
      {"a source with the pointer on its cycle", event_at(300, kSource), 0, {0, false}},
      {"a second pointer on one cycle", event_at(300, kPointer), 0, {1, false}},
      {"a second source on one cycle", event_at(320, kSource), 0, {1, false}},
      {"the cycle before a send starts", event_at(499, kSource), 0, {0, false}},
      {"the send's first cycle", event_at(500, kSource), 0, {1, false}},
      {"the cycle after the send starts", event_at(501, kPointer), 0, {1, false}},
      {"two cycles after the send starts", event_at(502, kSource), 0, {0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ReceiveEvent> events{c.event};
    EXPECT_EQ(ReceiveFit(schedule, events).skip(c.distance), c.want);
  }
}

TEST(SendStart, NoControlOnASendsFirstCycleOrTheCycleAfterIt) {
  // One cycle after this start would wrap to 0, so a control at cycle 0 must not be taken for the
  // cycle after the send.
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* what;
    std::uint32_t start, cycles;
    // The two answers overlap: at_start covers both the start and the cycle after it, first_word
    // only the latter. For a start of 10, cycle 10 gives false and true, and cycle 11 gives true
    // twice.
    bool first_word, at_start;
  } cases[] = {
      {"the cycle before the start", 10, 9, false, false},
      {"the start itself", 10, 10, false, true},
      {"the cycle after the start", 10, 11, true, true},
      {"two cycles after the start", 10, 12, false, false},
      {"a send at cycle 0", 0, 0, false, true},
      {"a send at the last cycle has no cycle after it", kLast, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::on_first_send_word(c.start, c.cycles), c.first_word);
    EXPECT_EQ(detail::at_send_start(c.start, c.cycles), c.at_start);
  }
}

TEST(ReceiveFit, ABaseWriteMovesPastTheLatestSwitchAnyEventLiesIn) {
  // Events at 90 and 195 lie in the writes of the switches at 100 and 200:
  // the skip clears both at once, by the larger move.
  const TileProgramSchedule schedule = tile({}, {100, 200}, {});
  const std::vector<ReceiveEvent> events{event_at(90, ReceiveEventKind::OrdinarySource),
                                         event_at(195, ReceiveEventKind::OrdinaryNeutral)};
  // The event at 90 needs 11 to reach 101 and the one at 195 needs 6 to reach 201. Moving by 6
  // would leave the first at 96, still inside its write.
  EXPECT_EQ(ReceiveFit(schedule, events).skip(0), (ReceiveFit::Skip{11, true}));
}

// The control rule written out plainly, for one offset.
bool fits_by_brute_force(const TileProgramSchedule& schedule, const std::vector<ReceiveEvent>& events,
                         std::uint64_t distance) {
  // Works on a copy of each event, so the shift does not build up in the caller's list from one
  // offset to the next.
  for (ReceiveEvent event : events) {
    event.cycles = static_cast<std::uint32_t>(event.cycles + distance);
    for (const ReceiveEvent& placed : receive_events_at(schedule, event.cycles)) {
      // Several events can stand on one cycle, and the moved event has to be able to share with
      // each of them.
      if (!receive_events_can_share_instruction(event, placed)) return false;
    }
    for (std::size_t i = 0; i < schedule.senders().len(); ++i) {
      const std::uint32_t start = schedule.senders()[i].start_cycles;
      if (event.cycles == start || event.cycles == start + 1) return false;
    }
    for (const std::uint32_t at : schedule.base_switches()) {
      // With the switch at 100 this refuses 88 to 100. The subtraction is unsigned, so a switch
      // must not lie earlier than the write's length; the random tiles start theirs at 13 for that
      // reason.
      if (at - kExchangeBaseWriteAdvance < event.cycles && event.cycles <= at) return false;
    }
  }
  return true;
}

TEST(ReceiveFit, SkipsNoOffsetWhereTheEventsFitOnRandomTiles) {
  // Both cursor layouts: a few events, and more than fit inline.
  constexpr std::uint64_t kSeed = 0x5EED'F17;
  // The seed is fixed and named in the trace with the round, so a failing tile can be built again.
  SplitMix64 rng(kSeed);
  constexpr ReceiveEventKind kKinds[] = {ReceiveEventKind::OrdinarySource, ReceiveEventKind::OrdinaryNeutral,
                                         ReceiveEventKind::Pointer, ReceiveEventKind::PairedPointer};
  const auto kind = [&] { return kKinds[rng.below(std::size(kKinds))]; };
  const auto below = [&](std::uint64_t bound) { return static_cast<std::uint32_t>(rng.below(bound)); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round);
    std::vector<std::uint32_t> send_starts;
    // Sends last 4 cycles and start at least 8 apart, so they do not overlap and leave cycles free
    // between them.
    for (std::uint32_t at = below(40); at < 300; at += 8 + below(60)) {
      send_starts.push_back(at);
    }
    std::vector<std::uint32_t> switches;
    // A step of at least 14 leaves one free cycle or more between two writes of 13 cycles.
    for (std::uint32_t at = 13 + below(80); at < 300; at += 14 + below(90)) {
      switches.push_back(at);
    }
    std::vector<ReceiveEvent> placed;
    // These are drawn in no order and may clash with one another; tile() sorts them.
    for (int i = 0; i < 30; ++i) placed.push_back(event_at(below(300), kind()));
    const TileProgramSchedule schedule = tile(send_starts, switches, placed);

    std::vector<ReceiveEvent> events;
    const std::size_t count = 1 + rng.below(12);
    for (std::size_t i = 0; i < count; ++i) events.push_back(event_at(below(40), kind()));
    std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);

    // One object answers the whole run of growing distances, so whatever it keeps between calls is
    // tested too. The table tests above build a new one for each question.
    ReceiveFit fit(schedule, events);
    // Sends, switches and events are placed before cycle 300, so by distance 301 even an event at
    // 0 has passed them all and the search also covers the empty end of the tile.
    for (std::uint64_t distance = 0; distance < 320;) {
      const ReceiveFit::Skip skip = fit.skip(distance);
      // Checked in both directions: a zero skip must be a real fit, and a nonzero skip must come
      // from a real clash.
      ASSERT_EQ(skip.cycles == 0, fits_by_brute_force(schedule, events, distance)) << "distance " << distance;
      if (skip.cycles == 0) {
        ++distance;
        continue;
      }
      // Every offset jumped over must clash as well. A skip of 13 from distance 0 checks 1 to 12;
      // the landing offset 13 gets its own check on the next pass.
      for (std::uint64_t passed = distance + 1; passed < distance + skip.cycles; ++passed) {
        ASSERT_FALSE(fits_by_brute_force(schedule, events, passed)) << "skipped distance " << passed;
      }
      distance += skip.cycles;
    }
  }
}

TEST(ReceiveFit, ATeardownTheNewReceiveSupersedesDoesNotCollide) {
  // The previous ordinary receive ends its selection, and tears down, at 50;
  // the next one selects its source there.
  const TileProgramSchedule schedule = tile({}, {}, {event_at(50, ReceiveEventKind::OrdinaryNeutral)});
  const ReceiveStream previous{ReceiveMode::Ordinary, std::nullopt, std::nullopt, 50, 60, std::nullopt};
  ScheduledReceiverWindow window;
  window.source_start = 50;
  window.events = {event_at(50, ReceiveEventKind::OrdinarySource)};
  const ReceiveFit::Superseding ordinary{ReceiveMode::Ordinary, window, previous};
  const ReceiveFit::Superseding paired{ReceiveMode::Paired64, window, previous};
  // Both controls are at 50, and a source and a teardown cannot share a cycle. Only an ordinary
  // receive starting its source there makes the teardown drop out; for a paired one, or with no
  // superseding receive given, the teardown stays and the answer is to move on by 1.
  EXPECT_EQ(ReceiveFit(schedule, window.events, ordinary).skip(0), (ReceiveFit::Skip{0, false}));
  EXPECT_EQ(ReceiveFit(schedule, window.events, paired).skip(0), (ReceiveFit::Skip{1, false}));
  EXPECT_EQ(ReceiveFit(schedule, window.events).skip(0), (ReceiveFit::Skip{1, false}));
}

TEST(BaseSwitchSearch, FindsTheFirstWriteThatHoldsNoReceiveControl) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> controls;
    std::uint32_t write_start;
    // The cycle of the switch, 13 after the start of its write. A write started at 0 holds 1 to
    // 13, so a control at 0 is no obstacle but one at 13 is. With controls at 5, 10 and 30 the
    // write restarts at 5 and holds 6 to 18, which contains 10; restarted at 10 it holds 11 to 23,
    // which is clear, so the answer is 23.
    std::uint32_t want;
  } cases[] = {
      {"an empty tile", {}, 0, 13},
      {"a control on the write's start is issued before it", {0}, 0, 13},
      {"a control inside the write moves it behind", {5}, 0, 18},
      {"controls in a chain, then a gap", {5, 10, 30}, 0, 23},
      {"a control on the switch's cycle", {13}, 0, 26},
      {"controls before the start do not count", {5, 10}, 20, 33},
      {"two controls on one cycle, then one on the switch's cycle", {5, 5, 18}, 0, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ReceiveEvent> events;
    for (const std::uint32_t cycles : c.controls) events.push_back(event_at(cycles, ReceiveEventKind::Pointer));
    EXPECT_EQ(detail::earliest_base_switch(tile({}, {}, events), c.write_start), Result<std::uint32_t>(c.want));
  }
  // 0xFFFFFFF3 + 13 is exactly 2^32, one more than a 32-bit cycle can hold, so the search must
  // report an error, not a switch at 0.
  EXPECT_EQ(detail::earliest_base_switch(tile({}, {}, {}), 0xFFFF'FFF3),
            schedule_error(ScheduleMessage::BaseSwitchHorizonOverflow));
}

TEST(GapBound, TheLastOffsetEndsSelectionAndPayloadBeforeTheNextReceive) {
  ReceiveRowTiming row;
  row.source_cycles = 10;
  row.pointer_cycles = 62;
  // The stream's end cycles stay 0, since the cases vary only its mode, the two start cycles and
  // whether the receive is self-contained.
  const auto slot = [](std::uint32_t source, std::uint32_t payload, bool self_contained, ReceiveMode mode) {
    return ReceiveSlot{source, payload, ReceiveStream{mode, std::nullopt, std::nullopt, 0, 0, std::nullopt},
                       self_contained};
  };
  const struct {
    const char* what;
    ReceiveSlot after;
    // The smaller of two gaps. With a count of 64 the selection ends at 10 + 64 = 74 and the
    // payload at 62 + 64 = 126, so a next receive at 110 and 400 leaves min(110 - 74, 400 - 126) =
    // 36. Zero is a usable offset; no value means that nothing fits before the next receive, as
    // when its source is at 73.
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"the selection binds", slot(110, 400, true, ReceiveMode::Ordinary), 36},
      {"the payload binds", slot(400, 140, true, ReceiveMode::Ordinary), 14},
      {"exactly wide enough", slot(74, 126, true, ReceiveMode::Ordinary), 0},
      {"one cycle short", slot(73, 126, true, ReceiveMode::Ordinary), std::nullopt},
      {"the next receive relies on the one before", slot(400, 400, false, ReceiveMode::Ordinary), std::nullopt},
      {"the next receive is paired", slot(400, 400, true, ReceiveMode::Paired64), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::last_offset_before(row, 64, c.after), c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
