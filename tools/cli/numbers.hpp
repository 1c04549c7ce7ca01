// Numbers on the command line and in phase files: decimal or "0x" hexadecimal
// text, range-checked, and the hex text form of instruction words.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange::tool {

// A failure of the tool itself: the exit status and a one-line message.
// Status 2 is bad input (command line or file), status 1 a library error.
struct ToolError {
  int status = 2;
  std::string message;
};

template <class T>
using ToolResult = std::expected<T, ToolError>;

inline constexpr int kExitLibraryError = 1;
inline constexpr int kExitBadInput = 2;

[[nodiscard]] inline std::unexpected<ToolError> bad_input(std::string message) {
  return std::unexpected(ToolError{kExitBadInput, std::move(message)});
}
// A library error with what was being done: "transfer 3: Tile(1472)".
[[nodiscard]] std::unexpected<ToolError> library_error(std::string_view context, const ExchangeError& error);

// Parses decimal ("4096") or hexadecimal ("0x1000", either case) text of an
// unsigned value no larger than `maximum`. On failure, the reason as a short
// phrase: "not a number", "out of range (largest 4148)".
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::uint64_t maximum);

// Parses a bare or "0x"-prefixed hexadecimal 32-bit word, as listings print them.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_hex_word(std::string_view text);

// A command-line operand: `what` names it in the error ("--words: not a number").
[[nodiscard]] ToolResult<std::uint64_t> parse_operand(std::string_view what, std::string_view text,
                                                      std::uint64_t maximum);
// The same with a smallest value: `--words: out of range (1 to 4148): "0"`.
[[nodiscard]] ToolResult<std::uint64_t> parse_operand_between(std::string_view what, std::string_view text,
                                                              std::uint64_t minimum, std::uint64_t maximum);
// A bad command-line value: `what: rule: "text"`, status 2.
[[nodiscard]] std::unexpected<ToolError> bad_operand(std::string_view what, std::string_view rule,
                                                     std::string_view text);

// "0x41800003": eight lower-case hex digits.
[[nodiscard]] std::string hex_word(std::uint32_t word);
// "0x50000": lower-case hex, no padding.
[[nodiscard]] std::string hex_value(std::uint64_t value);

}  // namespace vexil_exchange::tool
