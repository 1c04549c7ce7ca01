// The progress of an optimised placement: steps out of a total fixed at the
// start, counted on any thread and heard on the caller's thread alone, 0
// first and rising to the total. Each piece of the work (the given order, a
// chain's first schedule, an improvement round, an order search, finishing
// the chosen placement) is a stint of kStintSteps steps, spread over the
// transfers it places.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace vexil_exchange::detail {

inline constexpr std::size_t kStintSteps = 16;

class PlacementProgress {
 public:
  using Report = std::function<void(std::size_t done, std::size_t total)>;

  // Made on the caller's thread, and reports 0 there; an empty `report`
  // hears nothing.
  PlacementProgress(const Report& report, std::size_t stints);
  // It holds on to `report`, which must outlive it.
  PlacementProgress(Report&& report, std::size_t stints) = delete;
  PlacementProgress(const PlacementProgress&) = delete;
  PlacementProgress& operator=(const PlacementProgress&) = delete;

  // Counts `steps` more; on the caller's thread, reports what every thread
  // has counted.
  void count(std::size_t steps);
  // Wakes the caller's wait_until.
  void signal();
  // On the caller's thread: reports what the other threads count until
  // `finished()` holds; whatever makes it hold must signal() after.
  template <class Finished>
  void wait_until(const Finished& finished) {
    for (;;) {
      const std::size_t seen = events_.load();
      report_counted();
      if (finished()) return;
      events_.wait(seen);
    }
  }
  // Reports the total, unless already reported.
  void finish();

 private:
  void report_counted();

  const Report& report_;
  std::size_t total_;
  std::atomic<std::size_t> counted_{0};
  std::atomic<std::size_t> events_{0};  // counts and signals, for wait_until
  std::size_t reported_ = 0;            // on the caller's thread
  std::thread::id caller_ = std::this_thread::get_id();
};

// One stint of a placement's progress: its kStintSteps steps spread over
// `units` of work (transfers placed) as they are done, and what was not
// counted by its end counted then.
class ProgressStint {
 public:
  ProgressStint(PlacementProgress& progress, std::size_t units) noexcept : progress_(progress), units_(units) {}
  ProgressStint(const ProgressStint&) = delete;
  ProgressStint& operator=(const ProgressStint&) = delete;
  ~ProgressStint();

  // One unit more done; beyond the stint's own, nothing more counts.
  void advance();

 private:
  PlacementProgress& progress_;
  std::size_t units_;
  std::size_t done_ = 0;
  std::size_t counted_ = 0;  // steps
};

}  // namespace vexil_exchange::detail
