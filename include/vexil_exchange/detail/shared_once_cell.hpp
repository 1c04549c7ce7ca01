// Internal to the library: the once-set cell in which a tile schedule caches
// its encoding. Installed only because TileProgramSchedule holds one by value;
// not part of the interface.
#pragma once

#include <atomic>
#include <cassert>
#include <memory>

namespace vexil_exchange::detail {

// A cell holding at most one shared immutable value, set at most once until
// it is cleared. It may be set through a const reference, also by several
// threads at once: the first value stored stays and every setter gets it
// back. A copy takes the value the cell holds at that moment by reference
// count; afterwards setting or clearing either cell leaves the other alone.
template <class T>
class SharedOnceCell {
 public:
  using Handle = std::shared_ptr<const T>;

  SharedOnceCell() noexcept = default;
  SharedOnceCell(const SharedOnceCell& other) noexcept : value_(other.get()) {}
  SharedOnceCell& operator=(const SharedOnceCell& other) noexcept {
    if (this != &other) value_.store(other.get(), std::memory_order_release);
    return *this;
  }
  ~SharedOnceCell() = default;

  // The value held, or null.
  [[nodiscard]] Handle get() const noexcept { return value_.load(std::memory_order_acquire); }
  [[nodiscard]] bool has_value() const noexcept { return get() != nullptr; }

  // Stores `value` (not null) unless the cell holds a value already; returns
  // the value the cell holds afterwards.
  Handle fill(Handle value) const noexcept {
    assert(value != nullptr && "a filled cell holds a value");
    Handle held;
    if (value_.compare_exchange_strong(held, value, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return value;
    }
    return held;
  }

  // Empties the cell and returns what it held (null when it was empty).
  Handle take() noexcept { return value_.exchange(nullptr, std::memory_order_acq_rel); }

  // Equal when both hold the same value (the same handle) or both are empty.
  friend bool operator==(const SharedOnceCell& a, const SharedOnceCell& b) noexcept { return a.get() == b.get(); }

 private:
  mutable std::atomic<Handle> value_;
};

}  // namespace vexil_exchange::detail
