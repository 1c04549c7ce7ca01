// The drawing items the timeline and the report share: what each bar
// covers, and the base-switch write before its effect.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "detail/timeline_items.hpp"

namespace vexil_exchange {
namespace {

using detail::BarKind;
using detail::TimelineBar;

// Two transfers, the first held on tile 9: each transfer's send, its receive
// windows in receiver order, then its holds from the payload start to the
// sender horizon; the second has no entry in `reserved` and no holds.
TEST(TimelineItems, TransferBarsGoTransferByTransfer) {
  std::vector<PhaseTransfer> transfers(2);
  transfers[0].source = 1;
  transfers[0].receivers = {4, 2};
  transfers[1].source = 4;
  transfers[1].receivers = {1};
  PlacedPhase phase;
  phase.transfers.resize(2);
  phase.transfers[0].timing = {10, 26, 40, {{20, 36, 50}, {21, 37, 51}}, 51};
  phase.transfers[1].timing = {60, 64, 70, {{70, 74, 80}}, 80};
  const std::vector<std::vector<std::uint16_t>> reserved{{9}};
  const TimelineBar want[] = {
      {1, BarKind::Send, 10, 26, 0}, {4, BarKind::Receive, 20, 36, 0}, {2, BarKind::Receive, 21, 37, 0},
      {9, BarKind::Hold, 10, 40, 0}, {4, BarKind::Send, 60, 64, 1},    {1, BarKind::Receive, 70, 74, 1},
  };
  const auto got = detail::transfer_bars(transfers, phase, reserved);
  EXPECT_EQ(got, std::vector<TimelineBar>(std::begin(want), std::end(want)));
}

// The write takes the 13 cycles before the new base takes effect, never
// before the phase start.
TEST(TimelineItems, SwitchWriteEndsWhereTheBaseTakesEffect) {
  const BaseSwitch base_switch{0, 5, 3};
  const struct {
    std::uint32_t effective;
    std::uint32_t start;
  } cases[] = {{0, 0}, {12, 0}, {13, 0}, {14, 1}, {61, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effective);
    EXPECT_EQ(detail::switch_bar(2, base_switch, c.effective), (TimelineBar{5, BarKind::Switch, c.start, c.effective, 2}));
  }
}

}  // namespace
}  // namespace vexil_exchange
