// The tile schedule record: its defaults, and how copies share sequences and
// the cached encoding without ever disturbing the schedule they came from;
// the once-set cell under concurrent readers.
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detail/schedule_encoder.hpp"
#include "support/printers.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using detail::SharedOnceCell;

// The record only holds, shares and compares encoding handles; a handle that
// owns some other object stands in for a real encoding here.
std::shared_ptr<const EncodedSchedule> stand_in_encoding() {
  const auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int, so releasing the last handle frees the
  // int and does not run an EncodedSchedule destructor. The pointer must only be compared or held,
  // never dereferenced.
  return std::shared_ptr<const EncodedSchedule>(owner, reinterpret_cast<const EncodedSchedule*>(owner.get()));
}

ScheduledSenderRow row_at(std::uint32_t start) {
  // The one SEND moves 64 words at a word per cycle, which gives the end of start + 64.
  return {Row{kSyncWord, 0x7FE00001, kReturnWord}, start, start + 64};
}

TEST(TileProgramSchedule, DefaultIsEmpty) {
  const TileProgramSchedule schedule;
  EXPECT_TRUE(schedule.senders().empty());
  EXPECT_EQ(schedule.reserved_sender_end(), 0u);
  EXPECT_TRUE(schedule.base_switches().empty());
  EXPECT_TRUE(schedule.receive_events().empty());
  EXPECT_EQ(schedule.event_cycles(), 0u);
  EXPECT_FALSE(schedule.receive_stream().has_value());
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value());
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(schedule), nullptr);
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_senders(schedule), 0u);
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_events(schedule), 0u);
  // The printed form names every field, so adding or reordering one in the record has to be
  // matched here.
  EXPECT_EQ(::testing::PrintToString(schedule),
            "TileProgramSchedule { senders: [], reserved_sender_end: 0, base_switches: [], receive_events: [], "
            "event_cycles: 0, receive_stream: None, receive_slots: [], encoded: None, encoding_prefix: None, "
            "dirty_senders: 0, "
            "dirty_events: 0 }");
}

// A schedule of 200 rows (two chunks) and an event, with a cached encoding
// and a prefix.
class ScheduleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows start 100 cycles apart and last 64, so they do not overlap; the last one ends at
    // 19964, inside the 20000 event cycles set below.
    for (std::uint32_t i = 0; i < 200; ++i) TileProgramScheduleTestAccess::senders(original).push(row_at(100 * i));
    TileProgramScheduleTestAccess::receive_events(original).push({20, 0x64000640, ReceiveEventKind::OrdinaryNeutral});
    TileProgramScheduleTestAccess::base_switches(original) = {13};
    TileProgramScheduleTestAccess::event_cycles(original) = 20000;
    ReceiveStream stream;
    stream.source_end_cycles = 20;
    stream.pointer_end_cycles = 18;
    TileProgramScheduleTestAccess::receive_stream(original) = stream;
    TileProgramScheduleTestAccess::encoding_prefix(original) = prefix;
    TileProgramScheduleTestAccess::dirty_senders(original) = 199;
    // fill returns the value the cell holds afterwards, so getting the same handle back shows that
    // the cell was empty before.
    ASSERT_EQ(TileProgramScheduleTestAccess::encoded(original).fill(encoding), encoding);
  }

  // Two separate handles, so a test can tell the cached encoding from the prefix by pointer. Being
  // declared before the schedule, they are still alive when it is destroyed.
  std::shared_ptr<const EncodedSchedule> encoding = stand_in_encoding();
  std::shared_ptr<const EncodedSchedule> prefix = stand_in_encoding();
  TileProgramSchedule original;
};

TEST_F(ScheduleCopy, SharesChunksAndTheCachedEncoding) {
  const TileProgramSchedule copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(TileProgramScheduleTestAccess::encoded(copy).get(), encoding);
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(copy), prefix);
  for (std::size_t c = 0; c < original.senders().chunk_count(); ++c) {
    // Equal data pointers show that the chunk storage itself is shared, which equality of the rows
    // would not.
    EXPECT_EQ(copy.senders().chunk(c).data(), original.senders().chunk(c).data()) << "chunk " << c;
  }
  EXPECT_EQ(copy.receive_events().chunk(0).data(), original.receive_events().chunk(0).data());
}

TEST_F(ScheduleCopy, ChangingTheCopyLeavesTheOriginal) {
  // A further copy serves as the baseline. It shares chunks with both others, so an edit that
  // wrote into shared storage would show up as a changed row count or row below.
  const TileProgramSchedule before = original;
  TileProgramSchedule copy = original;
  // What an append does: drop the cached encoding into the prefix, then edit.
  TileProgramScheduleTestAccess::encoding_prefix(copy) = TileProgramScheduleTestAccess::encoded(copy).take();
  TileProgramScheduleTestAccess::senders(copy).push(row_at(20000));
  TileProgramScheduleTestAccess::receive_events(copy).push({20100, 0x64000640, ReceiveEventKind::OrdinaryNeutral});
  TileProgramScheduleTestAccess::base_switches(copy).push_back(30000);
  TileProgramScheduleTestAccess::event_cycles(copy) = 30000;

  EXPECT_EQ(original, before);
  EXPECT_EQ(TileProgramScheduleTestAccess::encoded(original).get(), encoding);
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(original), prefix);
  EXPECT_EQ(original.senders().len(), 200u);
  EXPECT_EQ(original.receive_events().len(), 1u);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(copy).has_value());
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(copy), encoding);
  // Only the chunk that took the new row was copied.
  EXPECT_EQ(copy.senders().chunk(0).data(), original.senders().chunk(0).data());
  // Rows 0 to 199 fill two chunks and the new row goes into the second, so that chunk has to be
  // separate before the push may write to it.
  EXPECT_NE(copy.senders().chunk(1).data(), original.senders().chunk(1).data());
}

TEST_F(ScheduleCopy, FillingOneCopyLeavesTheOtherEmpty) {
  // The cell is emptied before copying, so that both schedules start without an encoding and a
  // fill in one could be seen in the other if they shared a cell.
  TileProgramScheduleTestAccess::encoding_prefix(original) = TileProgramScheduleTestAccess::encoded(original).take();
  TileProgramSchedule copy = original;
  const auto later = stand_in_encoding();
  const TileProgramSchedule& reader = copy;  // filled through a read-only view
  EXPECT_EQ(TileProgramScheduleTestAccess::encoded(reader).fill(later), later);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(original).has_value());
  // The cached handle takes part in equality, so two schedules with the same rows and events
  // differ when only one has been encoded.
  EXPECT_NE(copy, original);
}

TEST(SharedOnceCell, FirstValueStoredWinsAmongConcurrentReaders) {
  const SharedOnceCell<int> cell;
  std::vector<std::shared_ptr<const int>> offered;
  for (int i = 0; i < 8; ++i) offered.push_back(std::make_shared<const int>(i));
  // Sized before the threads start: each thread writes only its own element, and the vector does
  // not reallocate under them.
  std::vector<std::shared_ptr<const int>> got(offered.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // i is captured by value because the loop variable changes while the thread runs; the cell and
    // the vectors are captured by reference and outlive the joins.
    readers.emplace_back([&, i] { got[i] = cell.fill(offered[i]); });
  }
  for (auto& reader : readers) reader.join();
  const auto winner = cell.get();
  ASSERT_NE(winner, nullptr);
  // A thread that loses the race gets the winner's handle instead of its own, so all callers go on
  // with one object. Which of the eight wins is left open.
  for (const auto& g : got) EXPECT_EQ(g, winner);
  EXPECT_EQ(cell.fill(std::make_shared<const int>(99)), winner);
}

TEST(SharedOnceCell, TakeEmptiesItForTheNextValue) {
  SharedOnceCell<int> cell;
  // Taking from an empty cell gives null and leaves it usable.
  EXPECT_EQ(cell.take(), nullptr);
  const auto first = std::make_shared<const int>(1);
  const auto second = std::make_shared<const int>(2);
  EXPECT_EQ(cell.fill(first), first);
  EXPECT_EQ(cell.take(), first);
  EXPECT_FALSE(cell.has_value());
  // fill keeps the first value only until take empties the cell; after that the next value offered
  // is stored.
  EXPECT_EQ(cell.fill(second), second);
  EXPECT_EQ(cell.get(), second);
}

}  // namespace
}  // namespace vexil_exchange
