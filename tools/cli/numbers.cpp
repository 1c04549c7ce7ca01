/*
 * Turns operand text into range-checked unsigned integers and formats integers back as hex. The
 * operand functions wrap parse_number, which picks the base from the prefix and leaves the
 * conversion to parse_digits; parse_hex_word takes the same route with the base fixed at 16. The
 * inner parsers return a bare reason phrase, to which the operand functions add the operand's
 * name, the quoted text and exit status 2. The two kinds of failure are told apart by comparing
 * with the exact phrase "not a number", so that wording has to stay the same throughout.
 */
#include "cli/numbers.hpp"

#include <charconv>
#include <cstdio>

namespace vexil_exchange::tool {

std::unexpected<ToolError> library_error(std::string_view context, const ExchangeError& error) {
  return std::unexpected(ToolError{kExitLibraryError, std::string(context) + ": " + to_string(error)});
}

namespace {

std::expected<std::uint64_t, std::string> parse_digits(std::string_view digits, int base, std::uint64_t maximum) {
  if (digits.empty()) return std::unexpected(std::string{"not a number"});
  std::uint64_t value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  // from_chars itself reports a value too large for 64 bits; one that fits is held to `maximum`
  // only if the whole text was consumed. With a maximum of 4148, "5000" is out of range but
  // "5000x" is not a number.
  if (error == std::errc::result_out_of_range || (error == std::errc{} && stop == end && value > maximum)) {
    return std::unexpected("out of range (largest " + std::to_string(maximum) + ")");
  }
  if (error != std::errc{} || stop != end) return std::unexpected(std::string{"not a number"});
  return value;
}

bool has_hex_prefix(std::string_view text) { return text.starts_with("0x") || text.starts_with("0X"); }

}  // namespace

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::uint64_t maximum) {
  // from_chars does not accept a 0x prefix, so it is cut off first; a lone "0x" leaves no digits
  // and is refused.
  if (has_hex_prefix(text)) return parse_digits(text.substr(2), 16, maximum);
  return parse_digits(text, 10, maximum);
}

std::expected<std::uint32_t, std::string> parse_hex_word(std::string_view text) {
  // The prefix is optional here and the base stays 16: "10" gives 16, where parse_number gives 10.
  if (has_hex_prefix(text)) text.remove_prefix(2);
  auto value = parse_digits(text, 16, UINT32_MAX);
  // Words are hex, and so is the largest one.
  if (!value && value.error() != "not a number") return std::unexpected(std::string{"out of range (largest 0xffffffff)"});
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

ToolResult<std::uint64_t> parse_operand(std::string_view what, std::string_view text, std::uint64_t maximum) {
  auto value = parse_number(text, maximum);
  if (!value) return bad_input(std::string(what) + ": " + value.error() + ": \"" + std::string(text) + "\"");
  return *value;
}

ToolResult<std::uint64_t> parse_operand_between(std::string_view what, std::string_view text, std::uint64_t minimum,
                                                std::uint64_t maximum) {
  auto value = parse_number(text, maximum);
  // Stands in for parse_number's own phrase, which names only the largest value, so that both ends
  // of the range are shown whichever one was missed.
  const std::string range = "out of range (" + std::to_string(minimum) + " to " + std::to_string(maximum) + ")";
  if (!value && value.error() != "not a number") return bad_operand(what, range, text);
  if (!value) return bad_operand(what, value.error(), text);
  if (*value < minimum) return bad_operand(what, range, text);
  return *value;
}

std::unexpected<ToolError> bad_operand(std::string_view what, std::string_view rule, std::string_view text) {
  return bad_input(std::string(what) + ": " + std::string(rule) + ": \"" + std::string(text) + "\"");
}

std::string hex_word(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(word));
  return text;
}

std::string hex_value(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace vexil_exchange::tool
