#include "detail/contention_classes.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// The tabu search's own seed: the classes do not depend on the caller's.
constexpr std::uint64_t kClassSeed = 0x636c6173736573;

// The transfers sending from each tile and receiving on each.
struct TileSharing {
  std::vector<std::vector<std::uint32_t>> sending;
  std::vector<std::vector<std::uint32_t>> receiving;

  TileSharing(const PreparedPhase& phase, std::uint16_t tile_count) : sending(tile_count), receiving(tile_count) {
    for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
      sending[phase.transfers[i].source].push_back(i);
      for (const std::uint16_t r : phase.transfers[i].receivers) receiving[r].push_back(i);
    }
  }

  // Calls `visit` with every list of transfers that share a tile with `i`
  // (`i` among them).
  template <class Visit>
  void for_each_sharing(const PreparedPhase& phase, std::uint32_t i, const Visit& visit) const {
    visit(sending[phase.transfers[i].source]);
    for (const std::uint16_t r : phase.transfers[i].receivers) visit(receiving[r]);
  }

  // How many ordered pairs of transfers share a tile, counted per tile.
  [[nodiscard]] std::uint64_t pairs() const noexcept {
    std::uint64_t count = 0;
    for (const auto* lists : {&sending, &receiving}) {
      for (const auto& list : *lists) count += std::uint64_t{list.size()} * list.size();
    }
    return count;
  }

  // The most transfers on one tile, as sources or as receivers: they all
  // share it, so no colouring has fewer classes.
  [[nodiscard]] std::uint32_t fewest_classes() const noexcept {
    std::size_t most = 0;
    for (const auto* lists : {&sending, &receiving}) {
      for (const auto& list : *lists) most = std::max(most, list.size());
    }
    return static_cast<std::uint32_t>(most);
  }
};

std::vector<std::uint32_t> greedy_classes(const PreparedPhase& phase, const TileSharing& sharing) {
  const std::size_t n = phase.transfers.size();
  std::vector<std::uint64_t> degree(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    sharing.for_each_sharing(phase, i, [&](const std::vector<std::uint32_t>& list) { degree[i] += list.size(); });
  }
  std::vector<std::uint32_t> by_degree(n);
  for (std::uint32_t i = 0; i < n; ++i) by_degree[i] = i;
  std::ranges::stable_sort(by_degree, std::greater<>{}, [&](std::uint32_t i) { return degree[i]; });
  std::vector<std::uint32_t> colour(n, kNone);
  std::vector<std::uint32_t> used;  // class -> the transfer that last marked it
  for (const std::uint32_t i : by_degree) {
    sharing.for_each_sharing(phase, i, [&](const std::vector<std::uint32_t>& list) {
      for (const std::uint32_t j : list) {
        if (colour[j] == kNone) continue;
        if (used.size() <= colour[j]) used.resize(colour[j] + std::size_t{1}, kNone);
        used[colour[j]] = i;
      }
    });
    std::uint32_t c = 0;
    while (c < used.size() && used[c] == i) ++c;
    colour[i] = c;
  }
  return colour;
}

// The transfers that share a tile with each, each once.
std::vector<std::vector<std::uint32_t>> neighbours(const PreparedPhase& phase, const TileSharing& sharing) {
  const std::size_t n = phase.transfers.size();
  std::vector<std::vector<std::uint32_t>> found(n);
  std::vector<std::uint32_t> seen(n, kNone);
  for (std::uint32_t i = 0; i < n; ++i) {
    seen[i] = i;
    sharing.for_each_sharing(phase, i, [&](const std::vector<std::uint32_t>& list) {
      for (const std::uint32_t j : list) {
        if (seen[j] == i) continue;
        seen[j] = i;
        found[i].push_back(j);
      }
    });
  }
  return found;
}

// A tabu search for a colouring with `k` classes: moves one transfer that
// shares its class with a neighbour to the class that leaves the fewest
// such pairs, and for a while does not move it back.
class TabuColouring {
 public:
  TabuColouring(const std::vector<std::vector<std::uint32_t>>& neighbours, std::vector<std::uint32_t> colour,
                std::uint32_t k, SplitMix64& rng)
      : neighbours_(neighbours),
        colour_(std::move(colour)),
        k_(k),
        rng_(rng),
        clashes_(colour_.size() * k, 0),
        tabu_until_(colour_.size() * k, 0),
        position_(colour_.size(), kNone) {
    for (std::uint32_t& c : colour_) {
      if (c >= k_) c = static_cast<std::uint32_t>(rng_.below(k_));
    }
    for (std::uint32_t v = 0; v < colour_.size(); ++v) {
      for (const std::uint32_t u : neighbours_[v]) ++clashes_[index(v, colour_[u])];
    }
    for (std::uint32_t v = 0; v < colour_.size(); ++v) {
      conflicts_ += own_clashes(v);
      refresh(v);
    }
    conflicts_ /= 2;
  }

  // The colouring, when one without clashes was found before `looks`, the
  // moves weighed (a transfer to a class), ran out; `looks` keeps what is left.
  [[nodiscard]] std::optional<std::vector<std::uint32_t>> run(std::uint64_t& looks) {
    std::uint64_t fewest = conflicts_;
    for (std::uint64_t move = 0; conflicts_ > 0; ++move) {
      const std::uint64_t weighed = std::uint64_t{clashing_.size()} * k_;
      if (weighed > looks) return std::nullopt;
      looks -= weighed;
      const auto [v, c] = best_move(move, fewest);
      if (v == kNone) continue;
      const std::uint32_t from = colour_[v];
      conflicts_ = conflicts_ + clashes_[index(v, c)] - clashes_[index(v, from)];
      colour_[v] = c;
      for (const std::uint32_t u : neighbours_[v]) {
        --clashes_[index(u, from)];
        ++clashes_[index(u, c)];
        refresh(u);
      }
      refresh(v);
      tabu_until_[index(v, from)] = move + 1 + conflicts_ * 6 / 10 + rng_.below(10);
      fewest = std::min(fewest, conflicts_);
    }
    return std::move(colour_);
  }

 private:
  struct Move {
    std::uint32_t transfer = kNone;
    std::uint32_t to = 0;
  };

  [[nodiscard]] std::size_t index(std::uint32_t v, std::uint32_t c) const noexcept { return std::size_t{v} * k_ + c; }
  [[nodiscard]] std::uint32_t own_clashes(std::uint32_t v) const noexcept { return clashes_[index(v, colour_[v])]; }

  // Keeps `clashing_` the transfers that share their class with a neighbour.
  void refresh(std::uint32_t v) {
    const bool clashing = own_clashes(v) > 0;
    if (clashing == (position_[v] != kNone)) return;
    if (clashing) {
      position_[v] = static_cast<std::uint32_t>(clashing_.size());
      clashing_.push_back(v);
      return;
    }
    const std::uint32_t last = clashing_.back();
    clashing_[position_[v]] = last;
    position_[last] = position_[v];
    clashing_.pop_back();
    position_[v] = kNone;
  }

  // The move that leaves the fewest clashes, not tabu unless it beats the
  // fewest seen; ties broken by the seed.
  [[nodiscard]] Move best_move(std::uint64_t move, std::uint64_t fewest) {
    Move best;
    std::int64_t best_delta = std::numeric_limits<std::int64_t>::max();
    std::uint64_t ties = 0;
    for (const std::uint32_t v : clashing_) {
      const std::int64_t own = own_clashes(v);
      for (std::uint32_t c = 0; c < k_; ++c) {
        if (c == colour_[v]) continue;
        const std::int64_t delta = std::int64_t{clashes_[index(v, c)]} - own;
        const bool aspired = static_cast<std::int64_t>(conflicts_) + delta < static_cast<std::int64_t>(fewest);
        if (tabu_until_[index(v, c)] > move && !aspired) continue;
        if (delta > best_delta) continue;
        ties = delta < best_delta ? 1 : ties + 1;
        best_delta = delta;
        if (rng_.below(ties) == 0) best = {v, c};
      }
    }
    return best;
  }

  const std::vector<std::vector<std::uint32_t>>& neighbours_;
  std::vector<std::uint32_t> colour_;
  std::uint32_t k_;
  SplitMix64& rng_;
  std::vector<std::uint32_t> clashes_;     // by transfer and class: neighbours in the class
  std::vector<std::uint64_t> tabu_until_;  // by transfer and class: the move before which it may not return
  std::vector<std::uint32_t> clashing_;    // the transfers that share their class with a neighbour
  std::vector<std::uint32_t> position_;    // by transfer: its place in clashing_, or kNone
  std::uint64_t conflicts_ = 0;            // pairs of neighbours in one class
};

// The classes renumbered in order without the ones no transfer is in (a
// search can empty a class).
std::vector<std::uint32_t> without_gaps(std::vector<std::uint32_t> classes) {
  // below[c]: the classes under c that hold a transfer.
  std::vector<std::uint32_t> below(class_count(classes) + std::size_t{1}, 0);
  for (const std::uint32_t c : classes) below[c + std::size_t{1}] = 1;
  std::partial_sum(below.begin(), below.end(), below.begin());
  for (std::uint32_t& c : classes) c = below[c];
  return classes;
}

}  // namespace

std::uint32_t class_count(const std::vector<std::uint32_t>& classes) noexcept {
  return classes.empty() ? 0 : *std::ranges::max_element(classes) + 1;
}

std::vector<std::uint32_t> contention_classes(const PreparedPhase& phase, std::uint16_t tile_count) {
  const TileSharing sharing(phase, tile_count);
  std::vector<std::uint32_t> classes = greedy_classes(phase, sharing);
  if (phase.transfers.size() > kClassReductionTransfers || sharing.pairs() > kClassReductionPairs) return classes;
  const std::uint32_t fewest = sharing.fewest_classes();
  const std::uint32_t count = class_count(classes);
  if (count <= fewest || std::uint64_t{count} * phase.transfers.size() > kClassReductionCells) return classes;
  const auto graph = neighbours(phase, sharing);
  SplitMix64 rng(kClassSeed);
  std::uint64_t looks = kClassReductionLooksPerTransfer * phase.transfers.size();
  while (class_count(classes) > fewest) {
    auto fewer = TabuColouring(graph, classes, class_count(classes) - 1, rng).run(looks);
    if (!fewer) break;
    classes = without_gaps(std::move(*fewer));
  }
  return classes;
}

}  // namespace vexil_exchange::detail
