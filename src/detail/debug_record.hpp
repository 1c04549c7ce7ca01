// Structural debug forms of records, `Name { field: value, ... }`, with
// optional values as `Some(v)` or `None` and sequences as `[a, b]`.
#pragma once

#include <optional>
#include <ostream>
#include <ranges>
#include <string_view>
#include <type_traits>

namespace vexil_exchange::detail {

// Writes straight to the stream as it is called, so fields appear in call order and finish() must
// come last to close the brace. It keeps a reference, so the stream must outlive it. A record
// without fields prints as "Name { }".
class DebugRecord {
 public:
  DebugRecord(std::ostream& out, std::string_view name) : out_(out) { out_ << name << " {"; }

  template <class T>
  DebugRecord& field(std::string_view name, const T& value) {
    out_ << (first_ ? " " : ", ") << name << ": ";
    write(value);
    first_ = false;
    return *this;
  }

  std::ostream& finish() { return out_ << " }"; }

 private:
  template <class T>
  void write(const T& value) {
    // Tested first because a stream prints a bool as 1 or 0 by default. The optional and range
    // branches recurse, so an optional vector prints as "Some([1, 2])".
    if constexpr (std::is_same_v<T, bool>) {
      out_ << (value ? "true" : "false");
    } else if constexpr (requires { value.has_value(); *value; }) {
      if (value) {
        out_ << "Some(";
        write(*value);
        out_ << ")";
      } else {
        out_ << "None";
      }
    } else if constexpr (std::ranges::input_range<T>) {
      out_ << "[";
      bool first = true;
      for (const auto& element : value) {
        out_ << (first ? "" : ", ");
        write(element);
        first = false;
      }
      out_ << "]";
    } else {
      out_ << value;
    }
  }

  std::ostream& out_;
  bool first_ = true;
};

}  // namespace vexil_exchange::detail
