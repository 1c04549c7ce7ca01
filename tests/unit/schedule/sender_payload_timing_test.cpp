/*
 * Checks the clocks that sender rows and plain word lists are measured with.
 * scheduled_sender_timing finds where a row's payload sends start and end and where the row itself
 * ends, at() shifts that result, and plan_event_cycles sums the advances of a word list. A send
 * pair occupies two words but advances the clock once, and its data word must be skipped rather
 * than decoded. Sums that pass the last 32-bit cycle give an error.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// A SENDPICP first word sending 3 words with send control 1, and a data word
// that would read as a 1-word SEND if it were taken for an instruction.
constexpr std::uint32_t kPairFirstWord = 0xF0400001;
constexpr std::uint32_t kDataLikeASend = 0x78000000;

TEST(ScheduledSenderTiming, SpansFromTheFirstPayloadSendToTheEndOfTheLast) {
  const struct {
    const char* what;
    Row row;
    std::uint32_t offset;
    // Start, payload end and horizon. For the two sends: delay(0) takes 1 cycle, the 2-word send
    // runs 1 to 3, delay(9) leads to 13, the 5-word send ends at 18 and delay(3) moves only the
    // horizon to 22. A pair likewise counts towards the horizon but not as payload.
    Result<ScheduledPayloadTiming> want;
  } cases[] = {
      {"one send after a delay", {kSyncWord, delay(22), 0x78400003, kReturnWord}, 0,
       ScheduledPayloadTiming{23, 26, 26}},
      {"the same row 100 cycles later", {kSyncWord, delay(22), 0x78400003, kReturnWord}, 100,
       ScheduledPayloadTiming{123, 126, 126}},
      {"two sends around a delay, then a delay",
       {kSyncWord, delay(0), 0x78200003, delay(9), send_off(4, 3, 0), delay(3), kReturnWord}, 0,
       ScheduledPayloadTiming{1, 18, 22}},
      {"a send pair's data word is not an instruction",
       {kSyncWord, 0x78200003, kPairFirstWord, kDataLikeASend, kReturnWord}, 0, ScheduledPayloadTiming{0, 2, 5}},
      {"no sync word", {0, 0x78400003, kReturnWord}, 0, schedule_error("sender row entry")},
      {"no return", {kSyncWord, 0x78400003}, 0, schedule_error("sender row return")},
      {"no payload send", {kSyncWord, delay(5), kReturnWord}, 0, schedule_error("sender payload")},
      {"only a send pair", {kSyncWord, kPairFirstWord, 0, kReturnWord}, 0, schedule_error("sender payload")},
      {"clock past the last cycle", {kSyncWord, delay(22), 0x78400003, kReturnWord}, 0xFFFFFFF0,
       schedule_error("sender event horizon overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scheduled_sender_timing(c.row, c.offset), c.want);
  }
}

TEST(ScheduledPayloadTiming, ShiftsAllThreeCyclesUnlessTheHorizonOverflows) {
  const ScheduledPayloadTiming timing{0xFFFFFFE0, 0xFFFFFFE8, 0xFFFFFFF0};
  EXPECT_EQ(timing.at(15), (ScheduledPayloadTiming{0xFFFFFFEF, 0xFFFFFFF7, 0xFFFFFFFF}));
  // The start and payload end would still fit after 16 cycles; the horizon is the latest of the
  // three and decides.
  EXPECT_EQ(timing.at(16), schedule_error("sender event horizon overflow"));
  EXPECT_EQ(timing.at(0), timing);
}

TEST(PlanEventCycles, SumsAdvancesCountingEachSendPairOnce) {
  // Each long delay takes 0x80000 cycles, so 0x1FFF of them make 0xFFF80000, and the last word's
  // 0x7FFFF cycles bring the sum to exactly 0xFFFFFFFF.
  std::vector<std::uint32_t> longest(0x1FFF, delay(0x7FFFF));
  longest.push_back(delay(0x7FFFE));
  std::vector<std::uint32_t> too_long = longest;
  too_long.push_back(delay(0));
  const struct {
    const char* what;
    std::vector<std::uint32_t> words;
    // The pair takes 3 cycles; decoding its data word as delay(100) would add 101 more. A pair
    // whose data word is cut off still counts its 3 cycles.
    Result<std::uint32_t> want;
  } cases[] = {
      {"no words", {}, 0u},
      {"multicast receiver row",
       {kSyncWord, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, kReturnWord, 0, 0, 0}, 61u},
      {"pair with data that reads as a delay", {kSyncWord, kPairFirstWord, delay(100), kReturnWord}, 3u},
      {"pair as the last word", {kPairFirstWord}, 3u},
      {"outgoing base write", {0x430080A7}, 13u},
      {"the largest sum", longest, 0xFFFFFFFFu},
      {"one cycle more", too_long, schedule_error("plan event horizon overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_event_cycles(c.words), c.want);
    Chunked<std::uint32_t> chunked;
    chunked.extend(c.words);
    // The same words through chunked storage must give the same sum or the same error.
    EXPECT_EQ(plan_event_cycles(chunked), c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
