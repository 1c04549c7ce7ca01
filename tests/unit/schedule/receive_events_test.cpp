/*
 * Pins down the rules for receive control events: which two may go out on one cycle, whether a
 * whole list obeys that, how early an event's instruction starts, and when a new receive makes an
 * event of the previous stream unnecessary. The pair rule is tried on every ordered pair from the
 * kind list. The list check applies to neighbours with equal cycles, so the lists are given in
 * cycle order. The replacement cases start from two fixed previous streams and surround each
 * accepted case with near misses.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange {
namespace {

using Kind = ReceiveEventKind;

// Kept by hand: a kind left out here is not tried by the pair test, which runs through 8 * 8 = 64
// ordered pairs.
constexpr Kind kAllKinds[] = {Kind::OrdinarySource, Kind::OrdinaryNeutral, Kind::PairedSource, Kind::PairedNeutral,
                              Kind::PairedPointer,  Kind::Pointer,         Kind::Format,       Kind::OutgoingBase};

// The second field stays 0, so events in these tests differ only in cycle and kind.
ReceiveEvent event(Kind kind, std::uint32_t cycles) { return ReceiveEvent{cycles, 0, kind}; }

TEST(ReceiveMode, CodesAndStructuralForms) {
  EXPECT_EQ(static_cast<int>(ReceiveMode::Ordinary), 0);
  EXPECT_EQ(static_cast<int>(ReceiveMode::Paired64), 1);
  std::ostringstream out;
  // The values are positional, so the expected text also fixes the field order: 1 is the format,
  // 200 its end, 150 the source end and 180 the pointer end. The fixture streams further down
  // depend on the same order.
  out << ReceiveStream{ReceiveMode::Paired64, 1, 200, 150, 180, std::nullopt};
  EXPECT_EQ(out.str(),
            "ReceiveStream { mode: Paired64, paired_format: Some(1), format_end_cycles: Some(200), "
            "source_end_cycles: 150, pointer_end_cycles: 180, next_address: None }");
}

// Only an ordinary pointer with an ordinary source or teardown selection can
// go out as one control pair; every other pair of kinds, and any two events
// on different cycles, cannot share.
TEST(ReceiveEvents, OnlyAnOrdinaryPointerAndAnOrdinarySelectionShareAnInstruction) {
  const struct {
    Kind a, b;
  } sharing[] = {
      {Kind::Pointer, Kind::OrdinarySource},
      {Kind::Pointer, Kind::OrdinaryNeutral},
  };
  for (const Kind left : kAllKinds) {
    for (const Kind right : kAllKinds) {
      SCOPED_TRACE(::testing::Message() << left << " with " << right);
      bool want = false;
      // The table names each pair once, so both orders are tried. No row pairs a kind with itself,
      // so two pointers on one cycle must be refused.
      for (const auto& s : sharing) want = want || (s.a == left && s.b == right) || (s.a == right && s.b == left);
      EXPECT_EQ(receive_events_can_share_instruction(event(left, 10), event(right, 10)), want) << "same cycle";
      // Even a pair that could share is refused one cycle apart, in either direction.
      EXPECT_FALSE(receive_events_can_share_instruction(event(left, 10), event(right, 11))) << "next cycle";
      EXPECT_FALSE(receive_events_can_share_instruction(event(left, 11), event(right, 10))) << "previous cycle";
    }
  }
}

TEST(ReceiveEvents, ValidationGroupsAdjacentEventsOnOneCycle) {
  const auto incompatible = schedule_error("incompatible simultaneous receive controls");
  // A source and a teardown both at 5 give this error, while a pointer and a teardown at 5
  // followed by a source at 6 pass, because the change of cycle starts a new group.
  const struct {
    const char* what;
    std::vector<ReceiveEvent> events;
    Result<void> want;
  } cases[] = {
      {"no events", {}, {}},
      {"pointer and source on one cycle", {event(Kind::Pointer, 5), event(Kind::OrdinarySource, 5)}, {}},
      {"a whole ordinary receive",
       {event(Kind::OrdinarySource, 1), event(Kind::OrdinaryNeutral, 4), event(Kind::Pointer, 53)}, {}},
      {"source and teardown on one cycle", {event(Kind::OrdinarySource, 5), event(Kind::OrdinaryNeutral, 5)},
       incompatible},
      {"three events on one cycle",
       {event(Kind::Pointer, 5), event(Kind::OrdinarySource, 5), event(Kind::OrdinaryNeutral, 5)}, incompatible},
      {"a shareable pair after a clash",
       {event(Kind::OrdinarySource, 3), event(Kind::Pointer, 5), event(Kind::OutgoingBase, 5)}, incompatible},
      {"pair then a lone event on the next cycle",
       {event(Kind::Pointer, 5), event(Kind::OrdinaryNeutral, 5), event(Kind::OrdinarySource, 6)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validate_receive_events(c.events), c.want);
    // The same events are read again through a chunked range, so the answer must not depend on the
    // container that holds them.
    Chunked<ReceiveEvent> chunked;
    chunked.extend(c.events);
    EXPECT_EQ(validate_receive_events(chunked.range(0, chunked.len())), c.want) << "read from a chunked sequence";
  }
}

TEST(ReceiveEvents, IssueStartLeadsTheEffectByTheInstructionLength) {
  const struct {
    ReceiveEvent event;
    // An outgoing base leads its effect by 13 cycles and the other kinds tried here by 1: 113 - 13
    // = 100 and 100 - 1 = 99. An effect closer to cycle 0 than its lead gives 0, as for a base at
    // 5, instead of wrapping around.
    std::uint32_t want;
  } cases[] = {
      {event(Kind::OutgoingBase, 113), 100}, {event(Kind::OutgoingBase, 13), 0}, {event(Kind::OutgoingBase, 14), 1},
      {event(Kind::OutgoingBase, 5), 0},     {event(Kind::Format, 100), 99},     {event(Kind::OrdinarySource, 1), 0},
      {event(Kind::Pointer, 0), 0},          {event(Kind::OutgoingBase, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.event.kind << " at " << c.event.cycles);
    EXPECT_EQ(issue_start(c.event), c.want);
  }
}

// Previous streams: an ordinary receive whose source ends at 80, and a paired
// receive with format 1 whose source ends at 150 and format ends at 200.
class Supersession : public ::testing::Test {
 protected:
  // The pointer ends at 130, well after the source, and with no format there is no format end for
  // an event to match.
  static ReceiveStream ordinary_previous() {
    return ReceiveStream{ReceiveMode::Ordinary, std::nullopt, std::nullopt, 80, 130, 0x50010};
  }
  static ReceiveStream paired_previous() { return ReceiveStream{ReceiveMode::Paired64, 1, 200, 150, 180, 0x50100}; }
  // Sets just the two fields the table varies and leaves the others at their defaults.
  static ScheduledReceiverWindow window(std::uint32_t source_start, bool continues_format) {
    ScheduledReceiverWindow w;
    w.source_start = source_start;
    w.continues_format = continues_format;
    return w;
  }
};

TEST_F(Supersession, OnlyPointlessTeardownsAndContinuedFormatEndsAreReplaced) {
  const struct {
    const char* what;
    ReceiveEvent existing;
    // Mode of the receive about to be placed; the mode of the earlier one is in the previous
    // stream.
    ReceiveMode mode;
    ScheduledReceiverWindow window;
    ReceiveStream previous;
    // True when the existing event gives way to the new receive. An ordinary teardown at 80 does
    // so only if the new receive is also ordinary and selects its source at 80; with the source at
    // 81 the teardown stays. In the paired cases the format end at 200 gives way when the format
    // continues, and the teardown at 150 needs the new source at 150 as well. A stream without a
    // format end matches no format event, so the one at 80 stays.
    bool want;
  } cases[] = {
      {"ordinary teardown where the next ordinary source starts", event(Kind::OrdinaryNeutral, 80),
       ReceiveMode::Ordinary, window(80, false), ordinary_previous(), true},
      {"ordinary teardown, next source one cycle later", event(Kind::OrdinaryNeutral, 80), ReceiveMode::Ordinary,
       window(81, false), ordinary_previous(), false},
      {"ordinary teardown before a paired receive", event(Kind::OrdinaryNeutral, 80), ReceiveMode::Paired64,
       window(80, false), ordinary_previous(), false},
      {"ordinary teardown on another cycle", event(Kind::OrdinaryNeutral, 79), ReceiveMode::Ordinary,
       window(80, false), ordinary_previous(), false},
      {"ordinary pointer at the source end", event(Kind::Pointer, 80), ReceiveMode::Ordinary, window(80, false),
       ordinary_previous(), false},
      {"format end of a continued format", event(Kind::Format, 200), ReceiveMode::Paired64, window(150, true),
       paired_previous(), true},
      {"format end, format not continued", event(Kind::Format, 200), ReceiveMode::Paired64, window(150, false),
       paired_previous(), false},
      {"format on another cycle, format continued", event(Kind::Format, 201), ReceiveMode::Paired64,
       window(150, true), paired_previous(), false},
      {"paired teardown, continued format, source there", event(Kind::PairedNeutral, 150), ReceiveMode::Paired64,
       window(150, true), paired_previous(), true},
      {"paired teardown, format not continued", event(Kind::PairedNeutral, 150), ReceiveMode::Paired64,
       window(150, false), paired_previous(), false},
      {"paired teardown, source elsewhere", event(Kind::PairedNeutral, 150), ReceiveMode::Paired64,
       window(151, true), paired_previous(), false},
      {"paired teardown before an ordinary receive", event(Kind::PairedNeutral, 150), ReceiveMode::Ordinary,
       window(150, true), paired_previous(), false},
      {"ordinary teardown after a paired stream", event(Kind::OrdinaryNeutral, 150), ReceiveMode::Ordinary,
       window(150, false), paired_previous(), false},
      {"format end after an ordinary stream without one", event(Kind::Format, 80), ReceiveMode::Paired64,
       window(80, true), ordinary_previous(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(replaces_receive_event(c.existing, c.mode, c.window, c.previous), c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
