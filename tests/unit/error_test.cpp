/*
 * Checks how ExchangeError values print, compare and travel inside a Result. The table cases go
 * through both to_string and the stream operator, so the two renderings have to agree, and the
 * later tests rely on equality that covers kind and payload together.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/error.hpp"

namespace vexil_exchange {
namespace {

// A kind without payload prints as a bare name, a number goes in parentheses, text is quoted as
// well, and two numbers print as named fields. A payload of 0 still shows, as in Count(0).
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
  // The payloads match here, so a comparison of the number alone would wrongly pass.
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::count(3));
  // The string and the literal hold their characters at different addresses, so equality has to
  // come from the text.
  const std::string same_text = "setzi operand";
  EXPECT_EQ(ExchangeError::schedule(same_text), ExchangeError::schedule("setzi operand"));
  EXPECT_NE(ExchangeError::schedule("setzi operand"), ExchangeError::schedule("send instruction operand"));
  EXPECT_NE(ExchangeError::plan_offset_range(1, 0), ExchangeError::plan_offset_range(1, 2));
  // Pins the numeric value, so renumbering the kinds fails here.
  EXPECT_EQ(static_cast<int>(ExchangeError::host_packet().kind()), 8);
}

TEST(ExchangeError, ResultsCompareWithUnexpectedValues) {
  Result<int> failed = schedule_error("setzi operand");
  EXPECT_EQ(failed, schedule_error("setzi operand"));
  EXPECT_EQ(::testing::PrintToString(failed), "Err(Schedule(\"setzi operand\"))");
  Result<int> ok = 7;
  EXPECT_EQ(::testing::PrintToString(ok), "Ok(7)");
}

}  // namespace
}  // namespace vexil_exchange
