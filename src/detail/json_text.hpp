// A small reader of JSON text for the phase description: values keep the
// line and byte on which they start, numbers keep their text, and objects
// keep their members in file order (repeated keys included), so that the
// phase reader can name every place and value as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexil_exchange::detail {

enum class JsonKind : std::uint8_t {
  Null = 0,
  Boolean = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5,
};

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  // Number: the text as written ("12", "-3", "1.5e3"); String: the decoded text.
  std::string text;
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;
  // 1-based line on which the value starts.
  std::size_t line = 1;

  // A number written as an unsigned integer (digits only) that fits 64 bits;
  // nothing for any other value.
  [[nodiscard]] std::optional<std::uint64_t> unsigned_integer() const;
  // True for a number written as a negative integer ("-3").
  [[nodiscard]] bool negative_integer() const;
  // The first member named `key`, or null.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
};

// One member of an object: its key and its value.
struct JsonMember {
  std::string key;
  JsonValue value;
};

// Why text is not JSON: the 1-based line and byte of the offending
// character (one past the end for text that stops short) and the cause.
struct JsonSyntaxError {
  std::size_t line = 1;
  std::size_t byte = 1;
  std::string cause;
};

// Parses one JSON document (RFC 8259); nesting deeper than 256 levels is
// refused.
[[nodiscard]] std::expected<JsonValue, JsonSyntaxError> parse_json(std::string_view text);

// `text` as a JSON string literal; control characters are escaped, so the
// result stays on one line.
[[nodiscard]] std::string json_quoted(std::string_view text);

// The value as written, compactly: numbers and strings (quoted) as in the
// text, arrays and objects as "[...]" and "{...}".
[[nodiscard]] std::string json_written(const JsonValue& value);

}  // namespace vexil_exchange::detail
