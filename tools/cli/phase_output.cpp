// The phase's output file, written straight into one string in the layout
// the JSON library gives an indent of two: the file of a large phase runs to
// tens of megabytes, and building it as a tree of values first cost about a
// sixth of the compile.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/phase.hpp"

namespace vexil_exchange::tool {
namespace {

// Objects and arrays one member or element to a line, each level indented
// two spaces further; an empty array reads `[]`.
class IndentedJson {
 public:
  explicit IndentedJson(std::string& out) : out_(out) {}

  // An object: `members()` writes its members.
  template <class Members>
  void object(const Members& members) {
    out_ += '{';
    ++depth_;
    first_ = true;
    members();
    --depth_;
    close('}');
  }

  // An array of `count` elements: `element(i)` writes element i.
  template <class Element>
  void array(std::size_t count, const Element& element) {
    if (count == 0) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    ++depth_;
    for (std::size_t i = 0; i < count; ++i) {
      next_line(i == 0);
      element(i);
    }
    --depth_;
    close(']');
  }

  // The key of the object's next member, before its value.
  IndentedJson& key(std::string_view name) {
    next_line(first_);
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    return *this;
  }

  void number(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
  }

  // A program word as "0x%08x".
  void word(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[12] = {'"', '0', 'x'};
    for (int k = 0; k < 8; ++k) text[3 + k] = kDigits[(value >> (28 - 4 * k)) & 0xf];
    text[11] = '"';
    out_.append(text, sizeof text);
  }

 private:
  void next_line(bool first) {
    if (!first) out_ += ',';
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }

  void close(char bracket) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
    out_ += bracket;
    first_ = false;
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace

std::string phase_output_json(const PhaseFile& phase, const PhaseOutcome& outcome) {
  std::string out;
  std::size_t words = 0;
  for (const auto& tile : outcome.tiles) words += tile.program.size();
  out.reserve(words * 20 + outcome.transfers.size() * 400 + 256);
  IndentedJson json(out);
  json.object([&] {
    json.key("event_cycles").number(outcome.event_cycles);
    json.key("tiles").array(outcome.tiles.size(), [&](std::size_t t) {
      const auto& tile = outcome.tiles[t];
      json.object([&] {
        json.key("tile").number(tile.tile);
        json.key("physical").number(tile.physical);
        json.key("event_cycles").number(tile.event_cycles);
        json.key("program").array(tile.program.size(), [&](std::size_t w) { json.word(tile.program[w]); });
      });
    });
    json.key("transfers").array(outcome.transfers.size(), [&](std::size_t i) {
      const auto& timing = outcome.transfers[i].timing;
      json.object([&] {
        json.key("index").number(i);
        json.key("offset").number(outcome.transfers[i].offset);
        json.key("payload_start").number(timing.payload_start);
        json.key("payload_end").number(timing.payload_end);
        json.key("sender_horizon").number(timing.sender_horizon);
        json.key("horizon").number(timing.horizon);
        json.key("receivers").array(timing.receivers.size(), [&](std::size_t r) {
          json.object([&] {
            json.key("tile").number(phase.transfers[i].receivers[r]);
            json.key("payload_start").number(timing.receivers[r].payload_start);
            json.key("payload_end").number(timing.receivers[r].payload_end);
            json.key("horizon").number(timing.receivers[r].horizon);
          });
        });
      });
    });
    json.key("order").array(outcome.order.size(), [&](std::size_t n) { json.number(outcome.order[n]); });
  });
  out += '\n';
  return out;
}

}  // namespace vexil_exchange::tool
