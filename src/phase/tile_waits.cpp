// Which transfer each waited for on its tiles in a schedule, and how much
// later each could start.
#include "detail/tile_waits.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {
namespace {

// The passes that bring back the latest starts behind a schedule.
inline constexpr int kSlackPasses = 4;

// A use's cycle placed at an offset.
[[nodiscard]] std::int64_t at(std::uint32_t offset, std::uint32_t cycle) noexcept {
  return std::int64_t{offset} + cycle;
}

}  // namespace

TileWaits::TileWaits(const PreparedPhase& phase, std::uint16_t tile_count)
    : uses_(phase.transfers.size()), on_tile_(tile_count) {
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    const ScheduledPayloadTiming& sender = phase.prepared[i].sender;
    add(i, {transfer.source, false, sender.payload_start, sender.payload_end, 0, 0});
    for (const std::uint16_t held : (*phase.planned)[i].reserved) add(i, {held, false, 0, sender.horizon, 0, 0});
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      // A receive's cycles relative to its offset are the same behind any
      // previous receive; a row that does not read (the placement then
      // fails elsewhere) waits for nothing here.
      auto window = scheduled_receive_window(phase.prepared[i].receivers[r], 0, transfer.words, std::nullopt);
      if (!window) continue;
      add(i, {transfer.receivers[r], true, window->source_start, window->source_end, window->payload_start,
              window->payload_end});
    }
  }
}

std::vector<std::uint32_t> TileWaits::chain(const PlacementOrderTrial& schedule, std::uint32_t slack) const {
  std::vector<std::uint32_t> chain;
  std::vector<bool> seen(uses_.size(), false);
  for (std::uint32_t end = 0; end < uses_.size(); ++end) {
    if (schedule.ends[end] < schedule.length || seen[end]) continue;
    for (std::optional<std::uint32_t> step = end; step && !seen[*step]; step = waited_for(schedule, *step, slack)) {
      seen[*step] = true;
      chain.push_back(*step);
    }
  }
  return chain;
}

std::vector<std::uint32_t> TileWaits::slacks(const PlacementOrderTrial& schedule,
                                             std::span<const std::uint32_t> spans) const {
  std::vector<std::int64_t> latest(uses_.size());
  for (std::size_t i = 0; i < latest.size(); ++i) latest[i] = std::int64_t{schedule.length} - spans[i];
  std::vector<Follows> follows = following(schedule);
  // From the latest transfer back, so that what follows a transfer mostly
  // has its latest start when the transfer's is taken; a use can start
  // before its offset's order says, so a few passes settle the rest.
  std::ranges::sort(follows, std::greater<>{}, [&](const Follows& f) { return schedule.offsets[f.before]; });
  for (int pass = 0; pass < kSlackPasses; ++pass) {
    bool changed = false;
    for (const Follows& f : follows) {
      const std::int64_t start = latest[f.after] + f.cycles;
      if (start >= latest[f.before]) continue;
      latest[f.before] = start;
      changed = true;
    }
    if (!changed) break;
  }
  std::vector<std::uint32_t> slack(latest.size());
  for (std::size_t i = 0; i < slack.size(); ++i) {
    slack[i] = static_cast<std::uint32_t>(std::max<std::int64_t>(0, latest[i] - schedule.offsets[i]));
  }
  return slack;
}

void TileWaits::add(std::uint32_t transfer, const Use& use) {
  on_tile_[use.tile].push_back({transfer, static_cast<std::uint32_t>(uses_[transfer].size())});
  uses_[transfer].push_back(use);
}

std::int64_t TileWaits::gap(const Use& before, std::uint32_t before_offset, const Use& after,
                            std::uint32_t after_offset) noexcept {
  std::int64_t cycles = at(after_offset, after.start) - at(before_offset, before.end);
  if (after.incoming) {
    cycles = std::min(cycles, at(after_offset, after.payload_start) - at(before_offset, before.payload_end));
  }
  return cycles;
}

std::optional<std::uint32_t> TileWaits::waited_for(const PlacementOrderTrial& schedule, std::uint32_t transfer,
                                                   std::uint32_t slack) const {
  std::optional<std::uint32_t> found;
  std::int64_t closest = std::int64_t{slack} + 1;
  const std::uint32_t offset = schedule.offsets[transfer];
  for (const Use& use : uses_[transfer]) {
    for (const auto& [other, index] : on_tile_[use.tile]) {
      const Use& before = uses_[other][index];
      if (other == transfer || before.incoming != use.incoming || schedule.offsets[other] > offset) continue;
      const std::int64_t cycles = gap(before, schedule.offsets[other], use, offset);
      if (cycles < 0 || cycles >= closest) continue;
      closest = cycles;
      found = other;
    }
  }
  return found;
}

std::vector<TileWaits::Follows> TileWaits::following(const PlacementOrderTrial& schedule) const {
  std::vector<Follows> follows;
  std::vector<std::pair<std::int64_t, TileUse>> in_order;
  for (const auto& on_tile : on_tile_) {
    for (const bool incoming : {false, true}) {
      in_order.clear();
      for (const TileUse& tile_use : on_tile) {
        const Use& use = uses_[tile_use.transfer][tile_use.use];
        if (use.incoming != incoming) continue;
        in_order.push_back({at(schedule.offsets[tile_use.transfer], use.start), tile_use});
      }
      std::ranges::sort(in_order, {}, [](const auto& started) { return started.first; });
      for (std::size_t k = 1; k < in_order.size(); ++k) {
        const TileUse& before = in_order[k - 1].second;
        const TileUse& after = in_order[k].second;
        follows.push_back({before.transfer, after.transfer,
                           gap(uses_[before.transfer][before.use], 0, uses_[after.transfer][after.use], 0)});
      }
    }
  }
  return follows;
}

}  // namespace vexil_exchange::detail
