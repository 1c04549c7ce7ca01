// ExchangeError: the library's one error type, and the Result alias every
// fallible operation returns.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vexil_exchange {

// The variants of ExchangeError, with their codes in declaration order.
enum class ExchangeErrorKind : std::uint8_t {
  ValidationBudgetExceeded = 0,
  Tile = 1,
  DuplicateTile = 2,
  Count = 3,
  ReceiverSet = 4,
  Schedule = 5,
  PlanOffsetRange = 6,
  Address = 7,
  HostPacket = 8,
};

// A tagged value: the kind and the payload of that kind. Two errors are equal
// when their kinds and payloads are equal. Schedule messages are fixed texts
// with static storage (string literals); the error only refers to them.
class ExchangeError {
 public:
  [[nodiscard]] static constexpr ExchangeError validation_budget_exceeded() noexcept {
    return ExchangeError{ExchangeErrorKind::ValidationBudgetExceeded};
  }
  [[nodiscard]] static constexpr ExchangeError tile(std::uint16_t tile) noexcept {
    ExchangeError e{ExchangeErrorKind::Tile};
    e.first_ = tile;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError duplicate_tile() noexcept {
    return ExchangeError{ExchangeErrorKind::DuplicateTile};
  }
  [[nodiscard]] static constexpr ExchangeError count(std::uint32_t count) noexcept {
    ExchangeError e{ExchangeErrorKind::Count};
    e.first_ = count;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError receiver_set() noexcept {
    return ExchangeError{ExchangeErrorKind::ReceiverSet};
  }
  // `message` must outlive every copy of the error: pass a string literal.
  [[nodiscard]] static constexpr ExchangeError schedule(std::string_view message) noexcept {
    ExchangeError e{ExchangeErrorKind::Schedule};
    e.message_ = message;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError plan_offset_range(std::uint32_t cycles,
                                                                 std::uint32_t maximum) noexcept {
    ExchangeError e{ExchangeErrorKind::PlanOffsetRange};
    e.first_ = cycles;
    e.second_ = maximum;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError address(std::uint32_t byte_address) noexcept {
    ExchangeError e{ExchangeErrorKind::Address};
    e.first_ = byte_address;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError host_packet() noexcept {
    return ExchangeError{ExchangeErrorKind::HostPacket};
  }

  [[nodiscard]] constexpr ExchangeErrorKind kind() const noexcept { return kind_; }
  // Payload accessors; each is meaningful only for the kinds named.
  [[nodiscard]] constexpr std::uint16_t tile_number() const noexcept {  // Tile
    return static_cast<std::uint16_t>(first_);
  }
  [[nodiscard]] constexpr std::uint32_t word_count() const noexcept { return first_; }  // Count
  [[nodiscard]] constexpr std::string_view message() const noexcept { return message_; }  // Schedule
  [[nodiscard]] constexpr std::uint32_t cycles() const noexcept { return first_; }  // PlanOffsetRange
  [[nodiscard]] constexpr std::uint32_t maximum() const noexcept { return second_; }  // PlanOffsetRange
  [[nodiscard]] constexpr std::uint32_t byte_address() const noexcept { return first_; }  // Address

  friend constexpr bool operator==(const ExchangeError& a, const ExchangeError& b) noexcept {
    return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_ &&
           a.message_ == b.message_;
  }

 private:
  constexpr explicit ExchangeError(ExchangeErrorKind kind) noexcept : kind_(kind) {}

  ExchangeErrorKind kind_;
  std::uint32_t first_ = 0;
  std::uint32_t second_ = 0;
  std::string_view message_;
};

template <class T>
using Result = std::expected<T, ExchangeError>;

// The unexpected value of a Schedule error, for `return schedule_error("...")`.
[[nodiscard]] constexpr std::unexpected<ExchangeError> schedule_error(std::string_view message) noexcept {
  return std::unexpected(ExchangeError::schedule(message));
}

// Structural debug form: `Tile(1472)`, `Schedule("setzi operand")`,
// `PlanOffsetRange { cycles: 1, maximum: 0 }`.
[[nodiscard]] std::string to_string(const ExchangeError& error);
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

}  // namespace vexil_exchange
