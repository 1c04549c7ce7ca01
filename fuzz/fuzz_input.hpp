// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into bounded integers (running dry yields zeros, so every input is a valid
// program of operations), and a check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace vexil_exchange::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : bytes_(data, size) {}

  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size(); }

  // The next `count` bytes (1 to 8), little-endian; missing bytes read 0.
  [[nodiscard]] std::uint64_t bytes(std::size_t count) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && !bytes_.empty(); ++i) {
      value |= std::uint64_t{bytes_.front()} << (8 * i);
      bytes_ = bytes_.subspan(1);
    }
    return value;
  }
  [[nodiscard]] std::uint8_t u8() noexcept { return static_cast<std::uint8_t>(bytes(1)); }
  [[nodiscard]] std::uint16_t u16() noexcept { return static_cast<std::uint16_t>(bytes(2)); }
  [[nodiscard]] std::uint32_t u32() noexcept { return static_cast<std::uint32_t>(bytes(4)); }
  [[nodiscard]] std::uint64_t u64() noexcept { return bytes(8); }
  [[nodiscard]] bool flag() noexcept { return (u8() & 1) != 0; }

  // A value in [low, high], read from as few bytes as the range needs.
  [[nodiscard]] std::uint64_t between(std::uint64_t low, std::uint64_t high) noexcept {
    const std::uint64_t span = high - low;
    if (span == 0) return low;
    std::size_t count = 1;
    while (count < 8 && (span >> (8 * count)) != 0) ++count;
    const std::uint64_t raw = bytes(count);
    return span == UINT64_MAX ? raw : low + raw % (span + 1);
  }

  // The rest of the input as bytes.
  [[nodiscard]] std::span<const std::uint8_t> rest() noexcept {
    const auto all = bytes_;
    bytes_ = {};
    return all;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Stops the run when `condition` fails: the fuzzer keeps the input that got
// here, and the replay test fails.
inline void require(bool condition, std::string_view what) noexcept {
  if (condition) return;
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace vexil_exchange::fuzz
