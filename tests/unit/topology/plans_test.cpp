/*
 * Checks the rows of words planned for point-to-point and multicast transfers, down to single
 * delay and address fields. Tables pair each input with the whole expected result, so an error
 * entry also fixes which check answers first. The helpers that lay out sender rows and receiver
 * tails, rewrite send controls and patch a source are tested alone, then whole plans are timed on
 * the m420 board. The numbers rest on one rule: a delay field of n takes n + 1 cycles, so no delay
 * at all stands for -1. The last tests compare log events and printed plans as text.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/log.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

// Wraps the error in the full result type, so that a table entry can hold it in the same field as
// a successful plan. multicast_error does the same for the other plan type.
Result<Plan> plan_error(ExchangeError error) { return std::unexpected(error); }
Result<MulticastPlan> multicast_error(ExchangeError error) { return std::unexpected(error); }

// Each entry breaks one check, or several at once to show which one answers. The order is count,
// then equal tiles, then sender, then receiver. So 1472 sending to itself is reported as a
// duplicate although the board does not know that tile, and the last entry needs the largest valid
// count, 4148, to get as far as the receiver.
TEST(PointToPoint, ErrorsComeInTheOrderOfTheChecks) {
  const Topology topology = Topology::m420();
  const struct { const char* what; std::uint16_t sender, receiver; std::uint32_t count; Result<Plan> want; } cases[] = {
      {"count 0 before a tile sending to itself", 5, 5, 0, plan_error(ExchangeError::count(0))},
      {"count above the limit before unknown tiles", 2000, 3000, 4149, plan_error(ExchangeError::count(4149))},
      {"a tile sending to itself", 5, 5, 1, plan_error(ExchangeError::duplicate_tile())},
      {"an unknown tile sending to itself", 1472, 1472, 1, plan_error(ExchangeError::duplicate_tile())},
      {"unknown sender before unknown receiver", 1473, 1472, 1, plan_error(ExchangeError::tile(1473))},
      {"unknown receiver", 0, 1472, 4148, plan_error(ExchangeError::tile(1472))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(topology.point_to_point(c.sender, c.receiver, c.count), c.want);
  }
}

// The slowest route of the board (mux time 112) leaves no sender delay: the
// send issues at cycle 0 and still reaches the mux at cycle 112.
TEST(PointToPoint, SlowestRouteSendsWithoutADelay) {
  const Topology topology = Topology::m420();
  ASSERT_EQ(time_to_mux(*topology.physical(781), *topology.physical(0)), 112);
  const auto plan = topology.point_to_point(781, 0, 1);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // The send word is one word in direction 2 and takes 1 cycle. delay(4) takes 5 more, which
  // brings the row to the 6 cycles that a short sender row is padded to.
  const Row want{kSyncWord, 0x78000002, delay(4), kReturnWord};
  EXPECT_EQ(plan->sender, want);
}

TEST(PointToPoint, SenderDelayOutsideThePlainDelayIsRejected) {
  // A board of 32 rows, whose route from the far corner (row 31) to tile 0
  // is slower than the receiver's source selection allows.
  const auto topology = Topology::from_table({2018, 0});
  ASSERT_TRUE(topology.has_value());
  // A mux time of 112 already makes the send issue at cycle 0. At 130 it would have to issue 18
  // cycles before the row starts, which no delay word can express, so planning fails.
  ASSERT_EQ(time_to_mux(2018, 0), 130);
  EXPECT_EQ(topology->point_to_point(0, 1, 1), plan_error(ExchangeError::schedule("sender delay")));
}

// A delay of -1 leaves the delay word out, while 0 still emits one that takes a cycle. Delay 2
// with 2 words takes 3 + 2 = 5 cycles, so delay(0) adds the sixth; delay 3 takes 4 + 2 = 6 and
// needs no padding. One send carries at most 64 words and a send-off takes the rest: 4148 words
// are 64 plus 4084, encoded as 4083.
TEST(SenderRow, LayoutAtTheDelayAndCountBoundaries) {
  const auto send = [](std::uint32_t words, std::uint32_t direction) { return *encode_send(words - 1, direction, 0); };
  const struct { const char* what; std::uint32_t count, direction; std::int32_t delay; Result<Row> want; } cases[] = {
      {"no delay, a short send padded to 6 cycles", 1, 1, -1, Row{kSyncWord, send(1, 1), delay(4), kReturnWord}},
      {"delay and count just fill 6 cycles", 2, 2, 2, Row{kSyncWord, delay(2), send(2, 2), delay(0), kReturnWord}},
      {"one cycle past 6 needs no padding", 2, 2, 3, Row{kSyncWord, delay(3), send(2, 2), kReturnWord}},
      {"64 words need no send-off", 64, 3, 0, Row{kSyncWord, delay(0), send(64, 3), kReturnWord}},
      {"65 words continue with a one-word send-off", 65, 3, -1,
       Row{kSyncWord, send(64, 3), send_off(0, 3, 0), kReturnWord}},
      {"the largest delay", 4148, 1, 0x7FFFF,
       Row{kSyncWord, delay(0x7FFFF), send(64, 1), send_off(4083, 1, 0), kReturnWord}},
      {"direction 8 is no send", 1, 8, 0, std::unexpected(ExchangeError::schedule("send instruction operand"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(primitive_sender_row(c.count, c.direction, c.delay), c.want);
  }
}

// The pointer word takes effect 52 + phase cycles into the tail in both forms. Up to 51 words the
// teardown comes first and the PIC field is 51 - count + phase: 51 - 51 + 44 = 44. From 52 words
// the pointer comes first with field 51 + phase, and the teardown field is count - 53, held at 0
// for 52 words. At 4148 words that is 4095, the top of the XPIC delay field, and phase 76 likewise
// fills the PIC field with 127.
TEST(ReceiverTail, ShortAndLongForms) {
  using Tail = std::array<std::uint32_t, 4>;
  const struct { const char* what; std::uint32_t count, phase, address; Tail want; } cases[] = {
      {"one word", 1, 0, 0, {delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5), kReturnWord}},
      {"51 words, the last short form", 51, 44, 0x14000,
       {delay_xpic(50, 0, 1600), delay_pic(44, 0, 0x14000), delay(55), kReturnWord}},
      {"52 words, the first long form", 52, 44, 0x3FFFF,
       {delay_pic(95, 0, 0x3FFFF), delay_xpic(0, 0, 1600), delay(56), kReturnWord}},
      {"54 words tear down one cycle later", 54, 0, 0,
       {delay_pic(51, 0, 0), delay_xpic(1, 0, 1600), delay(56), kReturnWord}},
      {"the largest count fills the teardown field", 4148, 76, 0,
       {delay_pic(127, 0, 0), delay_xpic(4095, 0, 1600), delay(56), kReturnWord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ordinary_receiver_tail(c.count, c.phase, c.address), c.want);
  }
}

TEST(SenderControl, RewritesEveryPayloadSendAndNothingElse) {
  const std::uint32_t send = *encode_send(63, 1, 0x100);
  const std::uint32_t off = send_off(10, 1, 0);
  // A SENDPICP (control 2) whose data word happens to look like a SEND: the
  // data word is not an instruction and keeps its bits.
  const std::uint32_t pair = 0xF0200002;
  const std::uint32_t data_like_send = 0x78000001;
  // A SENDPICP whose control bits 0-1 are clear sends nothing.
  const std::uint32_t silent_pair = 0xF0200004;
  Row row{kSyncWord, delay(3), send, off, pair, data_like_send, silent_pair, 0x19015000, kReturnWord};
  // The control sits in the low three bits, so a rewrite must clear all three before setting 6.
  // The walk over the row has to step past the second word of each pair, or data_like_send would
  // be changed as well.
  ASSERT_EQ(set_sender_control(row, 6), Result<void>{});
  const Row want{kSyncWord, delay(3), (send & ~7u) | 6, (off & ~7u) | 6, 0xF0200006, data_like_send,
                 silent_pair, 0x19015000, kReturnWord};
  EXPECT_EQ(row, want);
}

// A caller may keep using its row after an error, so each entry compares the row with its copy as
// well as the result. Control 5 is accepted as a value; that entry fails only because its one
// SENDPICP has bits 0-1 clear and nothing else in the row sends.
TEST(SenderControl, FailuresLeaveTheRowUnchanged) {
  const Row sendless{kSyncWord, delay(3), 0xF0200004, 0x19015000, kReturnWord};
  const Row sending{kSyncWord, *encode_send(0, 1, 0), kReturnWord};
  const struct { const char* what; Row row; std::uint8_t control; Result<void> want; } cases[] = {
      {"control 0", sending, 0, std::unexpected(ExchangeError::schedule("send control"))},
      {"control 8", sending, 8, std::unexpected(ExchangeError::schedule("send control"))},
      {"a row that sends nothing", sendless, 5, std::unexpected(ExchangeError::schedule("sender payload"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Row row = c.row;
    EXPECT_EQ(set_sender_control(row, c.control), c.want);
    EXPECT_EQ(row, c.row);
  }
}

// The first word of an unfinished row is the index of the word to patch, counted in the finished
// row. Finalizing drops that word, moves the others down one place and leaves a zero at the end.
// Index 7 is therefore the last that can be patched, because 8 would lie past the nine words of
// the input.
TEST(FinalizePointReceiver, PatchesTheIndexedWordAndRejectsBadOperands) {
  const Row point{1, kSyncWord, delay_xpic(112, 0, 0), delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5),
                  kReturnWord};
  // All ones in the last word show how far the patch reaches: only the low 13 bits are replaced,
  // so source 0x1555 gives 0xFFFFF555. Source 8191 is the largest that fits those bits, and 8192
  // is refused with the same error as a bad index.
  const Row last_index{7, kSyncWord, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF};
  const auto index_error = std::unexpected(ExchangeError::schedule("point receiver patch index"));
  const struct { const char* what; Row row; std::uint16_t source; Result<Row> want; } cases[] = {
      {"source 8191", point, 8191,
       Row{kSyncWord, delay_xpic(112, 0, 8191), delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5), kReturnWord}},
      {"index 7, the last word", last_index, 0x1555, Row{kSyncWord, 1, 2, 3, 4, 5, 6, 0xFFFFF555}},
      {"index 8", Row{8, kSyncWord}, 0, index_error},
      {"source 8192", point, 8192, index_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(finalize_point_receiver(c.row, c.source), c.want);
  }
}

// The checks run in the order count, sender, receiver set, start cycle, receive cycle. The start
// is the offset plus the wait that the nearest receiver needs: mux time -23 needs 23 cycles, so an
// offset of 4096 - 23 starts at 4096, one too late. Offset UINT32_MAX would wrap to a start of 22
// in 32 bits and must still fail. From 781 the start is the offset itself, and 3984 + 112 puts the
// receive at 4096.
TEST(Multicast, ErrorsComeInTheOrderOfTheChecks) {
  const Topology topology = Topology::m420();
  const struct { const char* what; std::uint16_t sender; Tiles receivers; std::uint32_t count, offset;
                 Result<MulticastPlan> want; } cases[] = {
      {"count 0 before an unknown sender", 1472, {}, 0, 0, multicast_error(ExchangeError::count(0))},
      {"count 4149", 0, {1}, 4149, 0, multicast_error(ExchangeError::count(4149))},
      {"unknown sender before an empty list", 1472, {}, 1, 0, multicast_error(ExchangeError::tile(1472))},
      {"an empty list", 0, {}, 1, 0, multicast_error(ExchangeError::receiver_set())},
      {"only the sender", 7, {7}, 1, 0, multicast_error(ExchangeError::receiver_set())},
      {"a repeated receiver", 0, {0, 0, 274}, 1, 0, multicast_error(ExchangeError::receiver_set())},
      {"an unknown receiver", 0, {274, 1472}, 1, 0, multicast_error(ExchangeError::receiver_set())},
      {"receiver set before start cycle", 0, {274, 274}, 1, UINT32_MAX,
       multicast_error(ExchangeError::receiver_set())},
      {"an offset pushing the start to 4096", 0, {274, 1286}, 1, 4096 - 23,
       multicast_error(ExchangeError::schedule("multicast start cycle"))},
      {"an offset that overflows the start", 0, {274}, 1, UINT32_MAX,
       multicast_error(ExchangeError::schedule("multicast start cycle"))},
      {"a receive past cycle 4095", 781, {0}, 1, 4095 - 112 + 1,
       multicast_error(ExchangeError::schedule("multicast receive cycle"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(topology.multicast(c.sender, c.receivers, c.count, c.offset), c.want);
  }
}

TEST(Multicast, TimingAtTheLastCycles) {
  const Topology topology = Topology::m420();
  // The start may be 4095 itself: from 0 the nearest receivers have mux time -23.
  const Tiles near{274, 1286};
  const auto latest_start = topology.multicast(0, near, 1, 4095 - 23);
  ASSERT_TRUE(latest_start.has_value()) << latest_start.error();
  // The start is 4072 + 23 = 4095, and delay(4094) uses up exactly the 4095 cycles before it. The
  // receive field counts from the same zero: 4095 - 23 = 4072.
  EXPECT_EQ(latest_start->sender[1], delay(4094));
  EXPECT_EQ(latest_start->receivers[0][1], delay_xpic(4095 - 23, 0, 0));

  // The slowest route receives at exactly 4095.
  const Tiles slow{0};
  const auto latest_receive = topology.multicast(781, slow, 1, 4095 - 112);
  ASSERT_TRUE(latest_receive.has_value()) << latest_receive.error();
  EXPECT_EQ(latest_receive->receivers[0][1], delay_xpic(4095, 0, *topology.physical(781)));
}

TEST(Multicast, LoopbackAndDirections) {
  const Topology topology = Topology::m420();
  const Tiles loopback{0, 274, 1286};
  const auto plan = topology.multicast(0, loopback, 3, 0);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_EQ(plan->receivers.size(), 3u);
  // The loopback route is the nearest (mux time -29, the others -23): the
  // send waits until cycle 29 and the sender receives its own data at cycle 0.
  ASSERT_EQ(time_to_mux(0, 0), -29);
  EXPECT_EQ(plan->sender[1], delay(28));
  // Several receivers: the send goes both ways.
  EXPECT_EQ(plan->sender[2], *encode_send(2, 3, 0));
  EXPECT_EQ(plan->receivers[0][1], delay_xpic(0, 0, 0));
  // The send issues at cycle 29 and this route has mux time -23, so its data arrives at 29 - 23 =
  // 6. Receivers keep the order of the request.
  EXPECT_EQ(plan->receivers[1][1], delay_xpic(6, 0, 0));

  // One receiver: the route's own direction.
  const Tiles one{1286};
  const auto single = topology.multicast(736, one, 3, 0);
  ASSERT_TRUE(single.has_value()) << single.error();
  const std::int32_t want = direction(*topology.physical(736), *topology.physical(1286));
  // The low three bits of a send word hold its control. Reading index 2 relies on a delay word at
  // index 1, as in a row whose send has to wait.
  EXPECT_EQ(single->sender[2] % 8u, static_cast<std::uint32_t>(want));
}

// Writes each event as one line: level, target, message, then name=value
// per field (lists in brackets), so a test compares whole events as text.
class LineHandler final : public LogHandler {
 public:
  void log(const LogEvent& event) override {
    std::ostringstream line;
    line << static_cast<int>(event.level) << ' ' << event.target << " \"" << event.message << '"';
    for (const LogField& field : event.fields) {
      line << ' ' << field.name << '=';
      // The list type is tried first, then the plain number. Any other type prints a fixed text
      // instead of being dropped, so an unexpected field shows up as a difference in the compared
      // line.
      if (const auto* list = std::get_if<std::vector<std::uint64_t>>(&field.value)) {
        line << '[';
        for (std::size_t i = 0; i < list->size(); ++i) line << (i == 0 ? "" : ",") << (*list)[i];
        line << ']';
      } else if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
        line << *number;
      } else {
        line << "(not an unsigned number)";
      }
    }
    lines.push_back(line.str());
  }
  std::vector<std::string> lines;
};

TEST(PlannerLog, EachSuccessfulPlanEmitsOneDebugEventAndFailuresNone) {
  const Topology topology = Topology::m420();
  LineHandler handler;
  {
    // The handler is declared outside this block, so it outlives the guard and its lines can still
    // be read after the guard has gone.
    ScopedLogHandler guard(handler);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    const Tiles receivers{274, 1286};
    ASSERT_TRUE(topology.multicast(0, receivers, 52, 7).has_value());
    EXPECT_FALSE(topology.point_to_point(0, 0, 3).has_value());
    EXPECT_FALSE(topology.multicast(0, receivers, 0, 0).has_value());
    const Tiles repeated{1, 1};
    EXPECT_FALSE(topology.multicast(0, repeated, 3, 0).has_value());
  }
  // The expected lines start with the level as a number, so this stops the test early if Debug is
  // no longer 1.
  ASSERT_EQ(static_cast<int>(LogLevel::Debug), 1);
  const std::vector<std::string> want{
      R"(1 vexil_exchange "assembled point-to-point exchange" sender_logical=0 receiver_logical=1286 count=3)",
      R"(1 vexil_exchange "assembled multicast exchange" sender_logical=0 receiver_logical=[274,1286] count=52 )"
      R"(schedule_offset=7)",
  };
  // Comparing the whole list also catches an event from one of the three failed plans, and any
  // change in the order of the two good ones.
  EXPECT_EQ(handler.lines, want);
}

TEST(PlanText, StructuralFormsInHex) {
  Plan plan;
  plan.sender[0] = kSyncWord;
  plan.receiver[0] = 1;
  std::ostringstream point;
  point << plan;
  EXPECT_EQ(point.str(),
            "Plan { sender: [0x41800003, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0], "
            "receiver: [0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0] }");

  MulticastPlan multi{plan.sender, {plan.receiver, Row{}}};
  std::ostringstream text;
  // The 17 on each side checks that printing a plan in hex does not leave the stream in hex, where
  // the last number would read 11.
  text << 17 << ' ' << multi << ' ' << 17;
  EXPECT_EQ(text.str(),
            "17 MulticastPlan { sender: [0x41800003, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0], "
            "receivers: [[0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0], "
            "[0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]] } 17");
}

}  // namespace
}  // namespace vexil_exchange
