// The window term of the lower bound. For a length L, every transfer's
// offset lies in a window [0, L - span]. Two transfers that share a
// resource narrow each other's windows to the offset differences their
// separations admit; the uses of one serial resource narrow theirs where a
// set of them cannot all be served in time unless one goes after (or
// before) the others. What is cut off holds for no placement of length at
// most L, so a window that empties shows that the phase lasts longer.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "detail/lower_bound.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// One use of a serial resource: its transfer and its interval relative to
// the transfer's offset.
struct Task {
  std::uint32_t transfer = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The pairs of transfers that exclude offset differences, the serial
// resources, and which of them each transfer takes part in.
struct Model {
  std::vector<std::int64_t> spans;                      // by transfer
  Separations separations;                              // sorted by pair
  std::vector<std::span<const Separation>> pairs;       // into separations.list
  std::vector<std::vector<std::uint32_t>> pairs_of;     // by transfer
  std::vector<std::vector<Task>> resources;
  std::vector<std::vector<std::uint32_t>> resources_of;  // by transfer
};

// Each interval of a resource's uses (the source selections and the
// payloads of a tile's receives, the outgoing path) serves one use at a
// time. A resource that one transfer uses twice is left out: its two uses
// keep their distance whatever the offset.
void add_resources(const std::vector<TileUse>& uses, Model& model) {
  for (const bool second : {false, true}) {
    std::vector<Task> tasks;
    for (const TileUse& use : uses) {
      const std::uint64_t start = second ? use.second_start : use.first_start;
      const std::uint64_t end = second ? use.second_end : use.first_end;
      if (end > start) tasks.push_back({use.transfer, signed_cycles(start), signed_cycles(end)});
    }
    std::vector<std::uint32_t> members;
    for (const Task& task : tasks) members.push_back(task.transfer);
    std::ranges::sort(members);
    if (tasks.size() < 2 || std::ranges::adjacent_find(members) != members.end()) continue;
    const auto index = static_cast<std::uint32_t>(model.resources.size());
    for (const std::uint32_t member : members) model.resources_of[member].push_back(index);
    model.resources.push_back(std::move(tasks));
  }
}

[[nodiscard]] Model model_of(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers) {
  Model model;
  model.separations = separations_of(uses, 0);
  model.spans.assign(transfers, 0);
  for (std::size_t k = 0; k < model.separations.spans.size(); ++k) {
    model.spans[k] = signed_cycles(model.separations.spans[k]);
  }
  model.pairs_of.resize(transfers);
  model.resources_of.resize(transfers);
  for_each_pair(model.separations.list, [&](std::span<const Separation> pair) {
    const auto index = static_cast<std::uint32_t>(model.pairs.size());
    model.pairs_of[pair.front().a].push_back(index);
    model.pairs_of[pair.front().b].push_back(index);
    model.pairs.push_back(pair);
  });
  for (const std::vector<TileUse>& resource : uses) add_resources(resource, model);
  return model;
}

// The nearest difference to `d` that every separation of a pair admits:
// the smallest at or above it when `upward`, else the largest at or below.
[[nodiscard]] std::int64_t admitted_near(std::span<const Separation> pair, std::int64_t d, bool upward) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const Separation& s : pair) {
      if (d > s.b_first && d < s.a_first) {
        d = upward ? s.a_first : s.b_first;
        moved = true;
      }
    }
  }
  return d;
}

// A use of a resource in absolute cycles: it starts no earlier than `est`,
// ends no later than `lct` and lasts `length`.
struct Span {
  std::int64_t est = 0;
  std::int64_t lct = 0;
  std::int64_t length = 0;
};

// Edge finding on one resource. For each task k, the sets of tasks that end
// by k's latest end and start no earlier than one of them: a set that
// cannot be served before its latest end shows there is no placement, and
// a task outside a set that cannot be served with all of it by that end
// unless it goes last goes after the whole set, so no earlier than the set
// can be done. `earliest` gets each task's new earliest start; false when
// some set cannot be served. O(n²) for n tasks.
[[nodiscard]] bool edge_find(std::span<const Span> tasks, std::vector<std::int64_t>& earliest,
                             std::vector<std::size_t>& by_est, std::vector<std::int64_t>& done_from) {
  const std::size_t n = tasks.size();
  earliest.resize(n);
  done_from.resize(n);
  for (std::size_t t = 0; t < n; ++t) earliest[t] = tasks[t].est;
  by_est.resize(n);
  std::iota(by_est.begin(), by_est.end(), std::size_t{0});
  std::ranges::sort(by_est, {}, [&](std::size_t t) { return tasks[t].est; });
  for (const Span& k : tasks) {
    // From the latest start down: the work of the tasks ending by k's end
    // that start no earlier, and the latest cycle by which any such set
    // can be done.
    std::int64_t work = 0;
    std::int64_t done = kNone;
    for (std::size_t x = n; x-- > 0;) {
      const Span& task = tasks[by_est[x]];
      if (task.lct <= k.lct) {
        work += task.length;
        done = std::max(done, task.est + work);
        if (done > k.lct) return false;
      }
      done_from[x] = done;
    }
    // From the earliest start up: `work` is that of the sets starting no
    // earlier than the task at hand, `tightest` the largest start plus work
    // of the sets that start before it, `tightest_done` when that one can be
    // done.
    std::int64_t tightest = kNone;
    std::int64_t tightest_done = kNone;
    for (std::size_t x = 0; x < n; ++x) {
      const std::size_t i = by_est[x];
      const Span& task = tasks[i];
      if (task.lct <= k.lct) {
        if (task.est + work > tightest) {
          tightest = task.est + work;
          tightest_done = done_from[x];
        }
        work -= task.length;
        continue;
      }
      if (work > 0 && task.est + work + task.length > k.lct) earliest[i] = std::max(earliest[i], done_from[x]);
      if (tightest != kNone && tightest + task.length > k.lct) earliest[i] = std::max(earliest[i], tightest_done);
    }
  }
  return true;
}

// The windows of every transfer's offset for one length.
class Windows {
 public:
  Windows(const Model& model, std::int64_t length, std::uint64_t& work)
      : model_(model),
        lo_(model.spans.size(), 0),
        hi_(model.spans.size()),
        work_(work),
        pair_queued_(model.pairs.size(), false),
        resource_queued_(model.resources.size(), false) {
    for (std::size_t k = 0; k < hi_.size(); ++k) hi_[k] = length - model.spans[k];
  }

  // Narrows every window as far as the pairs and resources take it. False
  // when one empties: no placement lasts at most the length. True when the
  // work runs out first.
  [[nodiscard]] bool narrow() {
    if (std::ranges::any_of(hi_, [](std::int64_t hi) { return hi < 0; })) return false;
    std::vector<std::uint32_t> all(hi_.size());
    std::iota(all.begin(), all.end(), 0U);
    return narrow_after(std::move(all));
  }

  // Tries each half of each window alone, and cuts off a half that empties
  // a window, until no half is cut off. False when a window empties.
  [[nodiscard]] bool shave() {
    for (bool cut = true; cut && work_ <= kWindowWork;) {
      cut = false;
      for (std::uint32_t k = 0; k < hi_.size() && work_ <= kWindowWork; ++k) {
        for (const bool low_half : {true, false}) {
          if (lo_[k] == hi_[k]) break;
          const std::int64_t middle = lo_[k] + (hi_[k] - lo_[k]) / 2;
          const auto [lo, hi] = low_half ? std::pair{lo_[k], middle} : std::pair{middle + 1, hi_[k]};
          if (!fails_within(k, lo, hi)) continue;
          cut = true;
          if (!(low_half ? raise(k, middle + 1) : lower(k, middle)) || !narrow_after(take_changed())) return false;
        }
      }
    }
    return true;
  }

 private:
  // Whether narrowing k's window to [lo, hi] empties one, the windows
  // restored after.
  [[nodiscard]] bool fails_within(std::uint32_t k, std::int64_t lo, std::int64_t hi) {
    trail_.clear();
    trailing_ = true;
    const bool fits = raise(k, lo) && lower(k, hi) && narrow_after(take_changed());
    trailing_ = false;
    for (std::size_t t = trail_.size(); t-- > 0;) {
      lo_[trail_[t].transfer] = trail_[t].lo;
      hi_[trail_[t].transfer] = trail_[t].hi;
    }
    changed_.clear();
    return !fits && work_ <= kWindowWork;
  }

  [[nodiscard]] std::vector<std::uint32_t> take_changed() { return std::exchange(changed_, {}); }

  // Narrows the windows after those of `changed` moved: their pairs and
  // resources first, then those of every window they move, and so on.
  [[nodiscard]] bool narrow_after(std::vector<std::uint32_t> changed) {
    std::vector<std::uint32_t> pairs;
    std::vector<std::uint32_t> resources;
    bool fits = true;
    while (fits) {
      for (const std::uint32_t k : changed) {
        for (const std::uint32_t p : model_.pairs_of[k]) {
          if (!pair_queued_[p]) pairs.push_back(p);
          pair_queued_[p] = true;
        }
        for (const std::uint32_t r : model_.resources_of[k]) {
          if (!resource_queued_[r]) resources.push_back(r);
          resource_queued_[r] = true;
        }
      }
      changed_.clear();
      if ((pairs.empty() && resources.empty()) || work_ > kWindowWork) break;
      for (const std::uint32_t p : pairs) fits = fits && narrow_pair(model_.pairs[p]);
      for (const std::uint32_t r : resources) fits = fits && narrow_resource(model_.resources[r]);
      for (const std::uint32_t p : pairs) pair_queued_[p] = false;
      for (const std::uint32_t r : resources) resource_queued_[r] = false;
      pairs.clear();
      resources.clear();
      changed = take_changed();
    }
    for (const std::uint32_t p : pairs) pair_queued_[p] = false;
    for (const std::uint32_t r : resources) resource_queued_[r] = false;
    return fits;
  }

  // Raises k's window start, or lowers its end; false when it empties.
  [[nodiscard]] bool raise(std::uint32_t k, std::int64_t lo) {
    if (lo <= lo_[k]) return true;
    remember(k);
    lo_[k] = lo;
    return lo_[k] <= hi_[k];
  }

  [[nodiscard]] bool lower(std::uint32_t k, std::int64_t hi) {
    if (hi >= hi_[k]) return true;
    remember(k);
    hi_[k] = hi;
    return lo_[k] <= hi_[k];
  }

  void remember(std::uint32_t k) {
    changed_.push_back(k);
    if (trailing_) trail_.push_back({k, lo_[k], hi_[k]});
  }

  // d = offset of b - offset of a lies between the windows' extremes and is
  // admitted by every separation of the pair.
  [[nodiscard]] bool narrow_pair(std::span<const Separation> pair) {
    work_ += pair.size();
    const std::uint32_t a = pair.front().a;
    const std::uint32_t b = pair.front().b;
    const std::int64_t least = admitted_near(pair, lo_[b] - hi_[a], true);
    const std::int64_t most = admitted_near(pair, hi_[b] - lo_[a], false);
    if (least > most) return false;
    return raise(b, lo_[a] + least) && lower(b, hi_[a] + most) && raise(a, lo_[b] - most) && lower(a, hi_[b] - least);
  }

  // Edge finding forward in time for the earliest starts, and on the mirror
  // image (each use from its latest end back) for the latest ends.
  [[nodiscard]] bool narrow_resource(const std::vector<Task>& tasks) {
    const std::size_t n = tasks.size();
    work_ += n * n;
    forward_.resize(n);
    backward_.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
      const Task& task = tasks[t];
      forward_[t] = {lo_[task.transfer] + task.start, hi_[task.transfer] + task.end, task.end - task.start};
      backward_[t] = {-forward_[t].lct, -forward_[t].est, forward_[t].length};
    }
    if (!edge_find(forward_, earliest_, by_est_, done_from_) || !edge_find(backward_, latest_, by_est_, done_from_)) {
      return false;
    }
    for (std::size_t t = 0; t < n; ++t) {
      const Task& task = tasks[t];
      if (!raise(task.transfer, earliest_[t] - task.start) || !lower(task.transfer, -latest_[t] - task.end)) {
        return false;
      }
    }
    return true;
  }

  struct Was {
    std::uint32_t transfer;
    std::int64_t lo;
    std::int64_t hi;
  };

  const Model& model_;
  std::vector<std::int64_t> lo_;  // by transfer
  std::vector<std::int64_t> hi_;  // by transfer
  std::uint64_t& work_;
  std::vector<bool> pair_queued_;
  std::vector<bool> resource_queued_;
  std::vector<std::uint32_t> changed_;  // windows moved since last taken
  bool trailing_ = false;               // remember what a trial moves
  std::vector<Was> trail_;
  // Scratch of narrow_resource.
  std::vector<Span> forward_;
  std::vector<Span> backward_;
  std::vector<std::int64_t> earliest_;
  std::vector<std::int64_t> latest_;
  std::vector<std::size_t> by_est_;
  std::vector<std::int64_t> done_from_;
};

}  // namespace

std::uint64_t window_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers,
                          std::uint64_t at_least) {
  if (transfers < 2 || transfers > kWindowTransfers) return at_least;
  const Model model = model_of(uses, transfers);
  std::uint64_t work = 0;
  const auto impossible = [&](std::uint64_t length) {
    Windows windows(model, signed_cycles(length), work);
    const bool fits = windows.narrow() && windows.shave();
    return !fits && work <= kWindowWork;
  };
  // Every length below `low` is shown impossible. Up from `at_least` in
  // growing steps, then halving between the last length shown impossible
  // and the first that is not.
  std::uint64_t low = at_least;
  std::uint64_t step = 1;
  while (impossible(low + step - 1)) {
    low += step;
    step *= 2;
  }
  std::uint64_t high = low + step - 1;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (impossible(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace vexil_exchange::detail
