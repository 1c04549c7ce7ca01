/*
 * Parses JSON text into a tree of JsonValue by recursive descent, in one forward pass, and writes
 * strings and short value forms back out. The parser's methods share one position and one line
 * counter; each starts at the byte its caller has already looked at and leaves the position just
 * past what it consumed. The first error is handed up through every level unchanged, so no partial
 * tree is returned. Numbers stay as their source text and are converted only when a caller asks
 * for an integer.
 */
#include "detail/json_text.hpp"

#include <charconv>
#include <tuple>
#include <cstdio>

namespace vexil_exchange::detail {
namespace {

// Bounds the recursion, and with it the stack that deeply nested input can use. The outermost
// value has depth 0, so a value at depth 256 is still accepted and one at 257 is refused.
constexpr std::size_t kDeepestNesting = 256;

// Why a backslash and `e` are no escape; a byte that would not print (a
// line break, a control or a non-ASCII byte) is named by its value, so that
// the message stays one printable line.
std::string unknown_escape(char e) {
  const auto byte = static_cast<unsigned char>(e);
  if (byte >= 0x20 && byte < 0x7f) return "an unknown escape \\" + std::string(1, e);
  char text[64];
  std::snprintf(text, sizeof text, "an unknown escape: a backslash before byte 0x%02x", static_cast<unsigned>(byte));
  return text;
}

// Good for one document, since the position is never reset. It holds only a view, so the text must
// stay alive while parsing.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::expected<JsonValue, JsonSyntaxError> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (at_ < text_.size()) return fail("text after the end of the document");
    return value;
  }

 private:
  [[nodiscard]] std::unexpected<JsonSyntaxError> fail(std::string cause) const {
    // The second number is a 1-based byte position in the whole text, not a column within the
    // line.
    return std::unexpected(JsonSyntaxError{line_, at_ + 1, std::move(cause)});
  }
  [[nodiscard]] std::unexpected<JsonSyntaxError> unexpected_here(std::string_view wanted) const {
    if (at_ >= text_.size()) return fail("the text ends where " + std::string(wanted) + " should follow");
    return fail("expected " + std::string(wanted) + ", found " + shown(text_[at_]));
  }
  [[nodiscard]] static std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(byte));
      return std::string("byte ") + hex;
    }
    return std::string("'") + c + "'";
  }

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        // The only place that counts lines. That is enough because a raw line break inside a
        // string is rejected, so no other method steps over one.
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Chooses the form by the first byte alone. The line is recorded before descending, so an object
  // or array carries the line of its opening bracket.
  std::expected<JsonValue, JsonSyntaxError> parse_value(std::size_t depth) {
    if (depth > kDeepestNesting) return fail("nested more than " + std::to_string(kDeepestNesting) + " levels deep");
    if (at_ >= text_.size()) return unexpected_here("a value");
    JsonValue value;
    value.line = line_;
    const char c = text_[at_];
    if (c == '{') return parse_object(std::move(value), depth);
    if (c == '[') return parse_array(std::move(value), depth);
    if (c == '"') {
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      value.kind = JsonKind::String;
      value.text = std::move(*text);
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(std::move(value));
    for (const auto& [word, kind, truth] : {std::tuple{std::string_view("true"), JsonKind::Boolean, true},
                                            std::tuple{std::string_view("false"), JsonKind::Boolean, false},
                                            std::tuple{std::string_view("null"), JsonKind::Null, false}}) {
      // Matches a prefix only. In "[truex]" the word is consumed and the array parser then fails
      // on the x, expecting ',' or ']'.
      if (text_.substr(at_).starts_with(word)) {
        at_ += word.size();
        value.kind = kind;
        value.boolean = truth;
        return value;
      }
    }
    return unexpected_here("a value");
  }

  std::expected<JsonValue, JsonSyntaxError> parse_object(JsonValue value, std::size_t depth) {
    value.kind = JsonKind::Object;
    ++at_;
    skip_space();
    // An empty object is recognised only here, before the first field. After a comma the loop
    // insists on another name, so {"a":1,} is an error.
    if (take('}')) return value;
    for (;;) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return unexpected_here("a field name in double quotes");
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (!take(':')) return unexpected_here("':' after the field name");
      skip_space();
      auto member = parse_value(depth + 1);
      if (!member) return member;
      // Fields keep their source order, and a repeated name is stored again rather than replaced
      // or refused; find() then returns the first.
      value.members.push_back({std::move(*key), std::move(*member)});
      skip_space();
      if (take('}')) return value;
      if (!take(',')) return unexpected_here("',' or '}'");
    }
  }

  std::expected<JsonValue, JsonSyntaxError> parse_array(JsonValue value, std::size_t depth) {
    value.kind = JsonKind::Array;
    ++at_;
    skip_space();
    // As with objects, the closing bracket is accepted here or after an element but not after a
    // comma: "[1,]" fails with "expected a value, found ']'".
    if (take(']')) return value;
    for (;;) {
      skip_space();
      auto element = parse_value(depth + 1);
      if (!element) return element;
      value.elements.push_back(std::move(*element));
      skip_space();
      if (take(']')) return value;
      if (!take(',')) return unexpected_here("',' or ']'");
    }
  }

  // Checks the JSON number form without computing a value. "-0.5e3" passes as sign, lone zero,
  // fraction and exponent, while "01", "1." and "2e" are errors.
  std::expected<JsonValue, JsonSyntaxError> parse_number(JsonValue value) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - first;
    };
    take('-');
    if (take('0')) {
      if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return fail("a number with a leading zero");
    } else if (digits() == 0) {
      return unexpected_here("a digit");
    }
    if (take('.') && digits() == 0) return unexpected_here("a digit after the decimal point");
    if (take('e') || take('E')) {
      // Takes at most one sign: a minus is tried only when there was no plus.
      if (!take('+')) take('-');
      if (digits() == 0) return unexpected_here("a digit in the exponent");
    }
    value.kind = JsonKind::Number;
    // Kept as written, so long integers and decimals lose no precision here.
    value.text = std::string(text_.substr(start, at_ - start));
    return value;
  }

  // Four hex digits of a \u escape.
  std::expected<std::uint32_t, JsonSyntaxError> hex4() {
    // Checked before from_chars, which is given raw pointers and would otherwise be told to read
    // past the end of the text.
    if (at_ + 4 > text_.size()) return fail("a \\u escape needs four hex digits");
    std::uint32_t code = 0;
    const auto [stop, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
    // from_chars succeeds on a shorter run of digits: for "12G4" it stops after "12" with the
    // value 0x12. Comparing the stop position makes all four digits compulsory.
    if (error != std::errc{} || stop != text_.data() + at_ + 4) return fail("a \\u escape needs four hex digits");
    at_ += 4;
    return code;
  }

  // Splits the code point into six-bit groups behind a lead byte that tells the length: 0xE9
  // becomes C3 A9, and 0x20AC becomes E2 82 AC. The caller has already combined or refused
  // surrogates, so none arrive here.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::expected<std::string, JsonSyntaxError> parse_string() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) return fail("the text ends inside a string");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
      // as control characters. They are copied to the result as they are.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string (write it as an escape)");
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return fail("the text ends inside a string");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return std::unexpected(code.error());
          if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("a \\u escape of a lone low surrogate");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take('\\') || !take('u')) return fail("a \\u escape of a high surrogate without its low one");
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("a \\u escape of a high surrogate without its low one");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *code);
          break;
        }
        default:
          // The character was already consumed by the read above; stepping back makes the error
          // point at it.
          --at_;
          return fail(unknown_escape(e));
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

// Accepts plain digits only, so "1.0", "1e3" and "-1" give nothing even where the value is whole.
// A number above the 64-bit range makes from_chars fail and gives nothing as well.
std::optional<std::uint64_t> JsonValue::unsigned_integer() const {
  if (kind != JsonKind::Number || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// Goes by the spelling, so "-0" counts as negative and "-1.5" does not. It lets a caller tell a
// negative integer from other values that unsigned_integer() turns down.
bool JsonValue::negative_integer() const {
  return kind == JsonKind::Number && text.size() > 1 && text[0] == '-' &&
         text.find_first_not_of("0123456789", 1) == std::string::npos;
}

// A linear search. The pointer refers into `members` and is valid only while that vector is
// unchanged; null means no such field, which differs from a field whose value is JSON null.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::expected<JsonValue, JsonSyntaxError> parse_json(std::string_view text) { return JsonParser(text).document(); }

std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Short form of one value: arrays and objects, even empty ones, shrink to a placeholder that is
// not valid JSON, so only scalars can be parsed back.
std::string json_written(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return value.boolean ? "true" : "false";
    case JsonKind::Number: return value.text;
    case JsonKind::String: return json_quoted(value.text);
    case JsonKind::Array: return "[...]";
    case JsonKind::Object: return "{...}";
  }
  return "null";
}

}  // namespace vexil_exchange::detail
