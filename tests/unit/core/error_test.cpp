/*
 * Checks that exchange errors render, compare and carry their payload the same way however they
 * are built. Expected strings are matched through both to_string and the stream operator, and a
 * Result wraps the same text as Err(...) or Ok(...). The schedule message tests walk the text
 * table from index to code, code to text and text back to code, then build one error from the code
 * and one from the text and expect them to be equal.
 */
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/error.hpp"

namespace vexil_exchange {
namespace {

TEST(ExchangeError, RendersEveryVariantInItsStructuralForm) {
  const struct {
    ExchangeError error;
    const char* want;
  } cases[] = {
      {ExchangeError::validation_budget_exceeded(), "ValidationBudgetExceeded"},
      {ExchangeError::tile(1472), "Tile(1472)"},
      {ExchangeError::duplicate_tile(), "DuplicateTile"},
      {ExchangeError::count(0), "Count(0)"},
      {ExchangeError::receiver_set(), "ReceiverSet"},
      {ExchangeError::schedule("setzi operand"), "Schedule(\"setzi operand\")"},
      {ExchangeError::plan_offset_range(1, 0), "PlanOffsetRange { cycles: 1, maximum: 0 }"},
      {ExchangeError::address(1048576), "Address(1048576)"},
      {ExchangeError::host_packet(), "HostPacket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(to_string(c.error), c.want);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(ExchangeError, ComparesKindAndPayload) {
  EXPECT_EQ(ExchangeError::tile(3), ExchangeError::tile(3));
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::tile(4));
  // The payload is 3 on both sides, so this fails if comparison looks at the payload and ignores
  // the kind.
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::count(3));
  const std::string same_text = "setzi operand";
  EXPECT_EQ(ExchangeError::schedule(same_text), ExchangeError::schedule("setzi operand"));
  EXPECT_NE(ExchangeError::schedule("setzi operand"), ExchangeError::schedule("send instruction operand"));
  // Only the maximum differs, 0 against 2, so both numbers have to take part in the comparison.
  EXPECT_NE(ExchangeError::plan_offset_range(1, 0), ExchangeError::plan_offset_range(1, 2));
  // Pins the number behind the kind: adding or moving a kind ahead of this one shifts the 8 and
  // fails here.
  EXPECT_EQ(static_cast<int>(ExchangeError::host_packet().kind()), 8);
}

TEST(ExchangeError, ResultsCompareWithUnexpectedValues) {
  Result<int> failed = schedule_error("setzi operand");
  EXPECT_EQ(failed, schedule_error("setzi operand"));
  EXPECT_EQ(::testing::PrintToString(failed), "Err(Schedule(\"setzi operand\"))");
  Result<int> ok = 7;
  EXPECT_EQ(::testing::PrintToString(ok), "Ok(7)");
}

TEST(ScheduleMessage, EveryCodeHasItsOwnTextAndRoundTrips) {
  for (std::size_t i = 0; i < kScheduleMessageTexts.size(); ++i) {
    // The cast needs the codes to be numbered from 0 in the order of the table.
    const auto code = static_cast<ScheduleMessage>(i);
    const std::string_view text = schedule_message_text(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    // A lookup gives one code per text, so a text entered twice would fail at one of its two
    // indexes at least.
    EXPECT_EQ(find_schedule_message(text), code) << "texts are unique";
    const ExchangeError by_code = ExchangeError::schedule(code);
    EXPECT_EQ(by_code, ExchangeError::schedule(text));
    EXPECT_EQ(by_code.schedule_message(), code);
    EXPECT_EQ(by_code.message(), text);
    EXPECT_EQ(to_string(by_code), "Schedule(\"" + std::string(text) + "\")");
  }
}

TEST(ScheduleMessage, CodesDecideEqualityAndTextsOutsideTheTableCompareByText) {
  EXPECT_EQ(ExchangeError::schedule(ScheduleMessage::SendpicpInstructionAlignment),
            ExchangeError::schedule("SENDPICP instruction alignment"));
  EXPECT_NE(ExchangeError::schedule(ScheduleMessage::SendpicpInstructionAlignment),
            ExchangeError::schedule(ScheduleMessage::SendpicpOperand));
  // A text outside the table is kept and rendered as given but has no code, so equality between
  // two such errors rests on the text itself.
  const ExchangeError unlisted = ExchangeError::schedule("not a message of the library");
  EXPECT_EQ(unlisted.schedule_message(), std::nullopt);
  EXPECT_EQ(to_string(unlisted), "Schedule(\"not a message of the library\")");
  EXPECT_EQ(unlisted, ExchangeError::schedule(std::string("not a message of the library")));
  EXPECT_NE(unlisted, ExchangeError::schedule("another text outside the table"));
  EXPECT_NE(unlisted, ExchangeError::schedule(ScheduleMessage::SetziOperand));
}

}  // namespace
}  // namespace vexil_exchange
