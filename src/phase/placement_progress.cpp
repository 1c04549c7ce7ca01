#include "detail/placement_progress.hpp"

#include <algorithm>

namespace vexil_exchange::detail {

PlacementProgress::PlacementProgress(const Report& report, std::size_t stints)
    : report_(report), total_(stints * kStintSteps) {
  if (report_) report_(0, total_);
}

void PlacementProgress::count(std::size_t steps) {
  if (steps == 0) return;
  counted_ += steps;
  signal();
  if (std::this_thread::get_id() == caller_) report_counted();
}

void PlacementProgress::signal() {
  ++events_;
  events_.notify_all();
}

void PlacementProgress::finish() {
  if (reported_ < total_ && report_) report_(total_, total_);
  reported_ = total_;
}

void PlacementProgress::report_counted() {
  // Stints top up what they did not count, so the count never passes the
  // total; the total itself is heard from finish().
  if (total_ == 0) return;
  const std::size_t now = std::min(counted_.load(), total_ - 1);
  if (now <= reported_) return;
  reported_ = now;
  if (report_) report_(now, total_);
}

ProgressStint::~ProgressStint() { progress_.count(kStintSteps - counted_); }

void ProgressStint::advance() {
  if (done_ == units_) return;
  ++done_;
  const std::size_t reached = done_ * kStintSteps / units_;
  if (reached <= counted_) return;
  progress_.count(reached - counted_);
  counted_ = reached;
}

}  // namespace vexil_exchange::detail
