/*
 * Reads a phase description from JSON into a PhaseFile, writes one back as JSON text, and words
 * phase errors with the place in the file. Reading from a path or a stream first collects the
 * whole text, then hands it to parse_phase_file, which parses the JSON and checks the tree with a
 * PhaseFileReader. The first failure ends the reading and is passed up as a PhaseFileError. Order
 * matters in the parse: transfer lines are stored before the transfers are read, because error
 * texts need them, and base switches come last, because their indices are checked against the
 * transfer count.
 */
#include "vexil_exchange/phase/phase_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <istream>
#include <sstream>

#include "detail/hex_text.hpp"
#include "detail/json_text.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

using detail::JsonKind;
using detail::JsonValue;
using detail::hex_text;
using detail::json_quoted;
using detail::json_written;

// Either the value read or the first PhaseFileError met; callers test it and pass the error up
// unchanged.
template <class T>
using Read = PhaseFileResult<T>;

[[nodiscard]] std::string join(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return std::string(prefix) + ": " + std::string(name);
}

[[nodiscard]] std::string indexed(std::string_view where, std::size_t index) {
  return std::string(where) + "[" + std::to_string(index) + "]";
}

// Reads one parsed document, prefixing every error with the file name and
// the place in it ("transfer 3 (line 5): receivers[1]").
class PhaseFileReader {
 public:
  // Keeps a view of the file name, so the caller's string must outlive the reader. `tile_count`
  // must be at least 1, or the largest tile would wrap around.
  PhaseFileReader(std::string_view file_name, std::uint64_t tile_count)
      : file_name_(file_name), largest_tile_(tile_count - 1) {}

  // Returns a bare std::unexpected, which converts to any `Read<T>`, so methods with different
  // result types can all return it directly.
  [[nodiscard]] std::unexpected<PhaseFileError> fail(std::string_view where, std::string_view what) const {
    return std::unexpected(PhaseFileError{PhaseFileErrorKind::Content,
                                          std::string(file_name_) + ": " + std::string(where) + ": " + std::string(what)});
  }

  // Every member of `object` is one of `names`, and none is given twice.
  [[nodiscard]] Read<void> known_fields(const JsonValue& object, std::string_view where,
                                        std::initializer_list<std::string_view> names) const {
    // The parsed object keeps its members as a list, so a key given twice is still visible here.
    // This pass covers the whole object before the names are checked, so a repeated unknown field
    // is reported as a duplicate.
    for (std::size_t i = 0; i < object.members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        const auto& key = object.members[i].key;
        if (object.members[j].key == key) return fail(where, "duplicate field " + json_quoted(key));
      }
    }
    // Refusing unknown names keeps a misspelled optional field, such as "pared", from being
    // silently ignored.
    for (const auto& [key, value] : object.members) {
      if (std::find(names.begin(), names.end(), key) == names.end()) {
        return fail(where, "unknown field " + json_quoted(key));
      }
    }
    return {};
  }

  // The member `name` of `object`; null when it is absent and optional.
  [[nodiscard]] Read<const JsonValue*> member(const JsonValue& object, std::string_view prefix, const char* name,
                                              bool required) const {
    // Callers of an optional member test twice: first the result, for an error, then the pointer,
    // for absence. With `required` set the pointer is never null, which is why those callers
    // dereference twice without a second test.
    const JsonValue* found = object.find(name);
    if (found == nullptr && required) return fail(join(prefix, name), "missing field");
    return found;
  }

  // A JSON integer, or a string of "0x" and hex digits, from 0 to `maximum`.
  // The largest value is shown in the radix the file wrote the number in.
  [[nodiscard]] Read<std::uint64_t> number(const JsonValue& value, std::string_view where,
                                           std::uint64_t maximum) const {
    if (value.kind == JsonKind::Number) {
      if (value.negative_integer()) return fail(where, "out of range (negative)");
      const auto n = value.unsigned_integer();
      // A text made only of digits but without a value in `n` is too large for 64 bits, so it
      // counts as out of range. A number such as 1.5, when it yields no `n`, falls through to the
      // last message, which asks for an integer.
      const bool integer = value.text.find_first_not_of("0123456789") == std::string::npos;
      if (integer && (!n || *n > maximum)) {
        return fail(where, "out of range (largest " + std::to_string(maximum) + "): " + value.text);
      }
      if (n) return *n;
    }
    if (value.kind == JsonKind::String && (value.text.starts_with("0x") || value.text.starts_with("0X"))) {
      const std::string_view digits = std::string_view(value.text).substr(2);
      const bool hex = !digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      if (!hex) return fail(where, "not a number: " + json_quoted(value.text));
      // Leading zeros are dropped so that the length test below counts significant digits only:
      // "0x" followed by twenty zeros and "10" is still 16. A string of zeros alone is cut down to
      // a single "0".
      const auto first = digits.find_first_not_of('0');
      const std::string_view significant = first == std::string_view::npos ? "0" : digits.substr(first);
      std::uint64_t n = 0;
      for (const char c : significant) {
        // Setting bit 0x20 turns an upper-case letter into lower case, and digits sort before
        // letters in ASCII. "1F" gives 1, then 1 * 16 + 15 = 31.
        n = n * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // The length has to be tested as well as the value, since more than 16 digits wrap `n`: a 1
      // followed by sixteen zeros leaves it at 0, which would pass as in range.
      if (significant.size() > 16 || n > maximum) {
        return fail(where, "out of range (largest " + hex_text(maximum) + "): " + json_quoted(value.text));
      }
      return n;
    }
    return fail(where, "expected an integer or a hex string such as \"0x50000\"");
  }

  // The bound in `number` keeps the value on the board, so the narrowing to 16 bits loses nothing
  // as long as the tile count is at most 65536.
  [[nodiscard]] Read<std::uint16_t> tile(const JsonValue& value, std::string_view where) const {
    auto n = number(value, where, largest_tile_);
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint16_t>(*n);
  }

  // `allow_empty` separates the two lists read this way: receivers must name at least one tile,
  // while an empty reserved list is accepted.
  [[nodiscard]] Read<std::vector<std::uint16_t>> tiles(const JsonValue& value, std::string_view where,
                                                       bool allow_empty) const {
    if (value.kind != JsonKind::Array) return fail(where, "expected an array of tile numbers");
    if (value.elements.empty() && !allow_empty) return fail(where, "must not be empty");
    std::vector<std::uint16_t> result;
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
      auto t = tile(value.elements[i], indexed(where, i));
      if (!t) return std::unexpected(t.error());
      result.push_back(*t);
    }
    return result;
  }

  // Fields are read in a fixed order, whatever their order in the file, and the first bad one is
  // reported. The source comes before the receivers because the loopback check compares the two,
  // and the receivers come before the receive addresses because their count decides how often a
  // single address is repeated.
  [[nodiscard]] Read<PhaseTransfer> transfer(const JsonValue& value, std::string_view where) const {
    if (value.kind != JsonKind::Object) return fail(where, "expected an object");
    if (auto ok = known_fields(value, where,
                               {"source", "receivers", "words", "paired", "reserved", "send_address",
                                "receive_address", "receive_addresses"});
        !ok) {
      return std::unexpected(ok.error());
    }
    PhaseTransfer t;
    auto source = member(value, where, "source", true);
    if (!source) return std::unexpected(source.error());
    auto source_tile = tile(**source, join(where, "source"));
    if (!source_tile) return std::unexpected(source_tile.error());
    t.source = *source_tile;

    auto receivers = member(value, where, "receivers", true);
    if (!receivers) return std::unexpected(receivers.error());
    auto receiver_tiles = tiles(**receivers, join(where, "receivers"), false);
    if (!receiver_tiles) return std::unexpected(receiver_tiles.error());
    t.receivers = std::move(*receiver_tiles);
    // Needs both `t.source` and `t.receivers` in place. The written JSON goes along so that
    // messages can quote the tile as the file gave it.
    if (auto ok = distinct_receivers(**receivers, t, join(where, "receivers")); !ok) return std::unexpected(ok.error());

    auto words = member(value, where, "words", true);
    if (!words) return std::unexpected(words.error());
    auto count = number(**words, join(where, "words"), kMaxTransferWords);
    if (!count) return std::unexpected(count.error());
    // `number` accepts zero, so the lower bound has to be tested here.
    if (*count == 0) return fail(join(where, "words"), "must be at least 1");
    t.words = static_cast<std::uint32_t>(*count);

    auto paired = member(value, where, "paired", false);
    if (!paired) return std::unexpected(paired.error());
    if (*paired) {
      if ((*paired)->kind != JsonKind::Boolean) return fail(join(where, "paired"), "expected true or false");
      t.paired = (*paired)->boolean;
    }

    auto reserved = member(value, where, "reserved", false);
    if (!reserved) return std::unexpected(reserved.error());
    // An absent field leaves `t.reserved` without a list, while `[]` sets it to an empty one;
    // phase_file_text keeps that difference when writing.
    if (*reserved) {
      auto reserved_tiles = tiles(**reserved, join(where, "reserved"), true);
      if (!reserved_tiles) return std::unexpected(reserved_tiles.error());
      t.reserved = std::move(*reserved_tiles);
    }

    auto send = member(value, where, "send_address", true);
    if (!send) return std::unexpected(send.error());
    // Only the fit into 32 bits is checked here, which keeps the cast exact; alignment and the
    // limits of tile memory are not tested by this reader.
    auto send_address = number(**send, join(where, "send_address"), UINT32_MAX);
    if (!send_address) return std::unexpected(send_address.error());
    t.send_address = static_cast<std::uint32_t>(*send_address);

    auto receive = receive_addresses(value, where, t.receivers.size());
    if (!receive) return std::unexpected(receive.error());
    t.receive_addresses = std::move(*receive);
    return t;
  }

  // A loopback lists the source among other receivers; a list of the source
  // alone sends to no other tile. Each receiver is named once.
  [[nodiscard]] Read<void> distinct_receivers(const JsonValue& written, const PhaseTransfer& t,
                                              std::string_view where) const {
    // `written` and `t.receivers` run in step, one element for each tile, so an index into one
    // serves for the other.
    if (t.receivers.size() == 1 && t.receivers[0] == t.source) {
      return fail(where, "holds only the source " + json_written(written.elements[0]) +
                             " (a loopback names the source beside other receivers)");
    }
    // The later of two equal tiles is reported: [3, 8, 3] gives "receivers[2]: 3 repeats
    // receivers[0]".
    for (std::size_t i = 1; i < t.receivers.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (t.receivers[i] == t.receivers[j]) {
          return fail(indexed(where, i), json_written(written.elements[i]) + " repeats receivers[" +
                                             std::to_string(j) + "] (each receiver is named once)");
        }
      }
    }
    return {};
  }

  // "receive_address" (one for every receiver) or "receive_addresses" (one
  // per receiver), exactly one of the two.
  [[nodiscard]] Read<std::vector<std::uint32_t>> receive_addresses(const JsonValue& value, std::string_view where,
                                                                   std::size_t receivers) const {
    // Looked up directly instead of through `member`, because either field may be absent on its
    // own; only both or neither is an error. With neither, the message names the singular form.
    const JsonValue* single = value.find("receive_address");
    const JsonValue* list = value.find("receive_addresses");
    if (single != nullptr && list != nullptr) {
      return fail(join(where, "receive_addresses"), "give either receive_address or receive_addresses, not both");
    }
    if (single != nullptr) {
      auto address = number(*single, join(where, "receive_address"), UINT32_MAX);
      if (!address) return std::unexpected(address.error());
      // Repeats the one address so that the result has an entry for each receiver, whichever form
      // the file used.
      return std::vector<std::uint32_t>(receivers, static_cast<std::uint32_t>(*address));
    }
    if (list == nullptr) return fail(join(where, "receive_address"), "missing field");
    const std::string list_where = join(where, "receive_addresses");
    // One address per receiver is the library's rule (place_phase names a
    // list of another length).
    if (list->kind != JsonKind::Array) return fail(list_where, "expected an array of byte addresses");
    std::vector<std::uint32_t> result;
    for (std::size_t i = 0; i < list->elements.size(); ++i) {
      auto address = number(list->elements[i], indexed(list_where, i), UINT32_MAX);
      if (!address) return std::unexpected(address.error());
      result.push_back(static_cast<std::uint32_t>(*address));
    }
    return result;
  }

  // `transfers` is the number of transfers already read, which bounds `after_transfer`.
  [[nodiscard]] Read<BaseSwitch> base_switch(const JsonValue& value, std::size_t index,
                                             std::size_t transfers) const {
    const std::string where = "base switch " + std::to_string(index);
    if (value.kind != JsonKind::Object) return fail(where, "expected an object");
    if (auto ok = known_fields(value, where, {"after_transfer", "tile", "register"}); !ok) {
      return std::unexpected(ok.error());
    }
    BaseSwitch s;
    auto after = member(value, where, "after_transfer", true);
    if (!after) return std::unexpected(after.error());
    // Must come before the number is read: with no transfers, `transfers - 1` would wrap and let
    // nearly any index through.
    if (transfers == 0) return fail(join(where, "after_transfer"), "the phase has no transfers");
    // The bound is the last valid index, so a phase with three transfers takes 0 to 2.
    auto after_index = number(**after, join(where, "after_transfer"), transfers - 1);
    if (!after_index) return std::unexpected(after_index.error());
    s.after_transfer = static_cast<std::uint32_t>(*after_index);

    auto tile_value = member(value, where, "tile", true);
    if (!tile_value) return std::unexpected(tile_value.error());
    auto switched = tile(**tile_value, join(where, "tile"));
    if (!switched) return std::unexpected(switched.error());
    s.tile = *switched;

    auto register_value = member(value, where, "register", true);
    if (!register_value) return std::unexpected(register_value.error());
    auto register_number = number(**register_value, join(where, "register"), kLargestRegister);
    if (!register_number) return std::unexpected(register_number.error());
    s.register_number = static_cast<std::uint8_t>(*register_number);
    return s;
  }

 private:
  std::string_view file_name_;
  // Kept as the inclusive maximum, which is the form `number` takes its bound in.
  std::uint64_t largest_tile_;
};

// An empty list gives "[]", so a reserved list that is present but empty is still written as one.
[[nodiscard]] std::string tile_array(const std::vector<std::uint16_t>& tiles) {
  std::string text = "[";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(tiles[i]);
  }
  text += ']';
  return text;
}

// JSON has no hexadecimal numbers, so addresses are written as strings, in the form `number` reads
// back.
[[nodiscard]] std::string quoted_hex(std::uint64_t value) {
  std::string text(1, '"');
  text += hex_text(value);
  text += '"';
  return text;
}

// For failures outside the checked tree, where PhaseFileReader cannot name a place; the caller
// supplies the whole message, file name included.
[[nodiscard]] std::unexpected<PhaseFileError> file_error(PhaseFileErrorKind kind, std::string message) {
  return std::unexpected(PhaseFileError{kind, std::move(message)});
}

}  // namespace

// Checks the shape, ranges and names of the document but does not plan or place anything, so a
// phase returned from here can still be refused later.
PhaseFileResult<PhaseFile> parse_phase_file(std::string_view text, std::string_view file_name) {
  const std::string file(file_name);
  auto document = detail::parse_json(text);
  if (!document) {
    const auto& error = document.error();
    return file_error(PhaseFileErrorKind::Content, file + ": malformed JSON at line " + std::to_string(error.line) +
                                                       " (byte " + std::to_string(error.byte) + "): " + error.cause);
  }
  // The topology is fixed before the "topology" field is read, because the reader needs its tile
  // count from the start. The field is then only compared with the one known name.
  const Topology topology = Topology::m420();
  PhaseFile phase;
  phase.name = file;
  const PhaseFileReader reader(file_name, topology.tile_count());
  if (document->kind != JsonKind::Object) return reader.fail("top level", "expected an object");
  // Comes before any member is read, so an unknown or repeated name is reported ahead of a bad
  // value.
  if (auto ok = reader.known_fields(*document, "top level",
                                    {"topology", "validation_budget", "allow_memory_overlap", "transfers", "base_switches"});
      !ok) {
    return std::unexpected(ok.error());
  }

  auto topology_name = reader.member(*document, "", "topology", true);
  if (!topology_name) return std::unexpected(topology_name.error());
  if ((*topology_name)->kind != JsonKind::String || (*topology_name)->text != kM420TopologyName) {
    return reader.fail("topology", "unknown topology (the one known is \"m420\")");
  }
  phase.topology = std::string(kM420TopologyName);

  auto budget = reader.member(*document, "", "validation_budget", false);
  if (!budget) return std::unexpected(budget.error());
  // Without the field the budget stays unset, which is distinct from a budget of 0; any 64-bit
  // value is accepted.
  if (*budget) {
    auto entries = reader.number(**budget, "validation_budget", UINT64_MAX);
    if (!entries) return std::unexpected(entries.error());
    phase.validation_budget = *entries;
  }

  auto overlap = reader.member(*document, "", "allow_memory_overlap", false);
  if (!overlap) return std::unexpected(overlap.error());
  if (*overlap) {
    if ((*overlap)->kind != JsonKind::Boolean) return reader.fail("allow_memory_overlap", "expected true or false");
    phase.allow_memory_overlap = (*overlap)->boolean;
  }

  auto transfers = reader.member(*document, "", "transfers", true);
  if (!transfers) return std::unexpected(transfers.error());
  if ((*transfers)->kind != JsonKind::Array) return reader.fail("transfers", "expected an array of transfers");
  // All line numbers are stored before the first transfer is read, because transfer_place looks
  // them up while the transfers are still being checked. Without this, errors in a transfer would
  // lack their line.
  for (const auto& element : (*transfers)->elements) phase.transfer_lines.push_back(element.line);
  for (std::size_t i = 0; i < (*transfers)->elements.size(); ++i) {
    auto transfer = reader.transfer((*transfers)->elements[i], transfer_place(phase, i));
    if (!transfer) return std::unexpected(transfer.error());
    phase.transfers.push_back(std::move(*transfer));
  }

  auto switches = reader.member(*document, "", "base_switches", false);
  if (!switches) return std::unexpected(switches.error());
  if (*switches) {
    if ((*switches)->kind != JsonKind::Array) return reader.fail("base_switches", "expected an array of base switches");
    for (std::size_t i = 0; i < (*switches)->elements.size(); ++i) {
      // The transfer count is final at this point, so a switch may refer to any transfer of the
      // phase, wherever "base_switches" stands in the file.
      auto s = reader.base_switch((*switches)->elements[i], i, phase.transfers.size());
      if (!s) return std::unexpected(s.error());
      phase.base_switches.push_back(*s);
    }
  }
  return phase;
}

// Copies the stream's buffer in one step. An empty stream sets the fail bit on `text`, not on
// `in`, and so comes back as an empty string.
PhaseFileResult<std::string> read_stream_text(std::istream& in, std::string_view name) {
  std::ostringstream text;
  // Cleared first, so that a value left by an earlier call is not shown as the reason.
  errno = 0;
  text << in.rdbuf();
  if (in.bad()) {
    const int reason = errno;
    return file_error(PhaseFileErrorKind::Unreadable,
                      std::string(name) + ": cannot be read" +
                          (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : std::string()));
  }
  return text.str();
}

// Looks at the path's status before opening it, so a missing file gets its own error kind and a
// directory a plain message; on some platforms a directory can be opened as a stream and fails
// only when read.
PhaseFileResult<std::string> read_file_text(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code status_error;
  // The overload taking an error code does not throw. A status that cannot be determined, for
  // instance for lack of permission, goes on to the open below, which reports the failure.
  const auto status = std::filesystem::status(path, status_error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return file_error(PhaseFileErrorKind::NotFound, name + ": cannot be read (No such file or directory)");
  }
  if (status.type() == std::filesystem::file_type::directory) {
    return file_error(PhaseFileErrorKind::Unreadable, name + ": is a directory");
  }
  errno = 0;
  // Binary mode keeps line endings as they are on Windows, so the byte positions in JSON errors
  // match the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int reason = errno;
    return file_error(PhaseFileErrorKind::Unreadable,
                      name + ": cannot be read" + (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : ""));
  }
  return read_stream_text(in, name);
}

PhaseFileResult<PhaseFile> read_phase_file(std::istream& in, std::string_view file_name) {
  auto text = read_stream_text(in, file_name);
  if (!text) return std::unexpected(text.error());
  return parse_phase_file(*text, file_name);
}

// The path as text becomes both the prefix of each error and the `name` of the phase.
PhaseFileResult<PhaseFile> read_phase_file(const std::filesystem::path& path) {
  auto text = read_file_text(path);
  if (!text) return std::unexpected(text.error());
  return parse_phase_file(*text, path.string());
}

std::string transfer_place(const PhaseFile& phase, std::size_t index) {
  std::string place = "transfer " + std::to_string(index);
  if (index < phase.transfer_lines.size()) place += " (line " + std::to_string(phase.transfer_lines[index]) + ")";
  return place;
}

// Writes one transfer to a line. Optional fields appear only when they are set or true, and the
// phase's name and line numbers are left out, since they describe the file it was read from.
std::string phase_file_text(const PhaseFile& phase) {
  std::string out = "{\n  \"topology\": " + json_quoted(phase.topology) + ",\n";
  if (phase.validation_budget) out += "  \"validation_budget\": " + std::to_string(*phase.validation_budget) + ",\n";
  if (phase.allow_memory_overlap) out += "  \"allow_memory_overlap\": true,\n";
  out += "  \"transfers\": [";
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const auto& t = phase.transfers[i];
    std::string line = "{\"source\":" + std::to_string(t.source) + ",\"receivers\":" + tile_array(t.receivers) +
                       ",\"words\":" + std::to_string(t.words);
    if (t.paired) line += ",\"paired\":true";
    if (t.reserved) line += ",\"reserved\":" + tile_array(*t.reserved);
    line += ",\"send_address\":" + quoted_hex(t.send_address);
    // On an empty list all_of returns true without calling the lambda, so `front()` is not reached
    // there. The separate empty test below then sends such a list to the array form, written as
    // "[]". Two receivers that both store to 0x50000 give a single "receive_address" instead.
    const bool one_address = std::all_of(t.receive_addresses.begin(), t.receive_addresses.end(),
                                         [&](std::uint32_t a) { return a == t.receive_addresses.front(); });
    if (one_address && !t.receive_addresses.empty()) {
      line += ",\"receive_address\":" + quoted_hex(t.receive_addresses.front());
    } else {
      line += ",\"receive_addresses\":[";
      for (std::size_t r = 0; r < t.receive_addresses.size(); ++r) {
        if (r > 0) line += ',';
        line += quoted_hex(t.receive_addresses[r]);
      }
      line += "]";
    }
    // The separator goes in front of each entry but the first, so no comma trails the last one,
    // which JSON would not allow.
    out += i == 0 ? "\n    " : ",\n    ";
    out += line;
    out += '}';
  }
  out += phase.transfers.empty() ? "]" : "\n  ]";
  // The transfers array ends without a comma, so this block brings its own, and a phase without
  // switches leaves the field out.
  if (!phase.base_switches.empty()) {
    out += ",\n  \"base_switches\": [";
    for (std::size_t i = 0; i < phase.base_switches.size(); ++i) {
      const auto& s = phase.base_switches[i];
      out += i == 0 ? "\n    " : ",\n    ";
      out += "{\"after_transfer\":" + std::to_string(s.after_transfer) + ",\"tile\":" + std::to_string(s.tile) +
             ",\"register\":" + std::to_string(s.register_number) + "}";
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  return out;
}

std::string describe_phase_error(const PhaseFile& phase, const PhaseError& error) {
  const std::string file = phase.name.empty() ? std::string() : phase.name + ": ";
  if (error.site == PhaseErrorSite::Transfer) {
    return file + transfer_place(phase, error.index) + ": " + phase_error_detail(error);
  }
  return file + to_string(error);
}

}  // namespace vexil_exchange
