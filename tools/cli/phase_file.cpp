/*
 * Turns the JSON text of a phase file into a PhaseFile and a PhaseFile back into text, refusing
 * bad input with a message that names the file and the place. The text is walked twice: the JSON
 * parser builds the document while a callback watches for repeated keys, and a separate scan finds
 * the line each transfer starts on. Those lines go into the PhaseFile first, since the field
 * reader and the duplicate report both look them up. Fields are then read in a fixed order,
 * transfers before base switches, and the first error ends the read.
 */
#include "cli/phase_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <initializer_list>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/output.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::tool {

namespace {

using Json = nlohmann::json;

// A name or value from the file as a JSON string literal, so that control
// characters it holds (a key with an escaped newline) stay escaped and the
// error stays on one line.
std::string json_quoted(std::string_view text) {
  // By default dump throws on bytes that are not valid UTF-8; the replace handler substitutes
  // them, so quoting a bad name does not fail in its turn.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads one file, prefixing every error with the file name and the place in
// it ("transfer 3: receivers[1]").
class PhaseFileReader {
 public:
  // Needs a `tile_count` of at least 1, since 0 - 1 would wrap to the largest 64-bit number. The
  // name and the phase are held by view and reference, so both must outlive the reader, and the
  // phase needs its transfer lines before a transfer is read.
  PhaseFileReader(std::string_view file_name, std::uint64_t tile_count, const PhaseFile& phase)
      : file_name_(file_name), largest_tile_(tile_count - 1), phase_(phase) {}

  [[nodiscard]] std::unexpected<ToolError> fail(std::string_view where, std::string_view what) const {
    return bad_input(std::string(file_name_) + ": " + std::string(where) + ": " + std::string(what));
  }

  // Json keeps an object's keys sorted, so the field reported is the alphabetically first unknown
  // one, not the first in the file. Callers run this before reading members, so a misspelt
  // optional field is refused instead of being taken as absent.
  [[nodiscard]] ToolResult<void> known_fields(const Json& object, std::string_view where,
                                              std::initializer_list<std::string_view> names) const {
    for (const auto& item : object.items()) {
      if (std::find(names.begin(), names.end(), item.key()) == names.end()) {
        return fail(where, "unknown field " + json_quoted(item.key()));
      }
    }
    return {};
  }

  // The member `name` of `object`; null when it is absent and optional.
  [[nodiscard]] ToolResult<const Json*> member(const Json& object, std::string_view prefix, const char* name,
                                               bool required) const {
    // Found means the key is there, even with the value null, so `"paired": null` reaches the type
    // check and is refused. Callers test twice: the result for an error, then the pointer for
    // absence. The pointer leads into the parsed document and holds only while that lives.
    const auto found = object.find(name);
    if (found == object.end()) {
      if (required) return fail(join(prefix, name), "missing field");
      return nullptr;
    }
    return &*found;
  }

  // A JSON integer, or a string of "0x" and hex digits, from 0 to `maximum`.
  [[nodiscard]] ToolResult<std::uint64_t> number(const Json& value, std::string_view where,
                                                 std::uint64_t maximum) const {
    // The parser stores a non-negative integer as unsigned, so what reaches the signed test below
    // was written with a minus sign. Integers beyond 64 bits arrive as doubles and fall through to
    // the last message, as do fractions and strings without the 0x prefix.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > maximum) return fail(where, "out of range (largest " + std::to_string(maximum) + "): " + value.dump());
      return n;
    }
    if (value.is_number_integer()) return fail(where, "out of range (negative)");
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.starts_with("0x") || text.starts_with("0X")) {
        auto n = parse_number(text, maximum);
        if (!n) return fail(where, n.error() + ": " + json_quoted(text));
        return *n;
      }
    }
    return fail(where, "expected an integer or a hex string such as \"0x50000\"");
  }

  [[nodiscard]] ToolResult<std::uint16_t> tile(const Json& value, std::string_view where) const {
    auto n = number(value, where, largest_tile_);
    if (!n) return std::unexpected(n.error());
    // Loses nothing as long as the topology has at most 65536 tiles, because number() has already
    // capped the value at largest_tile_.
    return static_cast<std::uint16_t>(*n);
  }

  [[nodiscard]] ToolResult<std::vector<std::uint16_t>> tiles(const Json& value, std::string_view where,
                                                             bool allow_empty) const {
    if (!value.is_array()) return fail(where, "expected an array of tile numbers");
    if (value.empty() && !allow_empty) return fail(where, "must not be empty");
    std::vector<std::uint16_t> result;
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto t = tile(value[i], indexed(where, i));
      if (!t) return std::unexpected(t.error());
      result.push_back(*t);
    }
    return result;
  }

  // Reads fields in the order they depend on each other: the source before the receivers because
  // distinct_receivers compares the two, and the receivers before the addresses because their
  // count sets how many addresses are needed. `index` serves only to name the place in errors.
  [[nodiscard]] ToolResult<PhaseTransfer> transfer(const Json& value, std::size_t index) const {
    const std::string where = transfer_place(phase_, index);
    if (!value.is_object()) return fail(where, "expected an object");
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
    if (auto ok = distinct_receivers(**receivers, t, join(where, "receivers")); !ok) return std::unexpected(ok.error());

    auto words = member(value, where, "words", true);
    if (!words) return std::unexpected(words.error());
    auto count = number(**words, join(where, "words"), kMaxTransferWords);
    if (!count) return std::unexpected(count.error());
    // number() checks only the upper bound, so zero needs its own refusal.
    if (*count == 0) return fail(join(where, "words"), "must be at least 1");
    t.words = static_cast<std::uint32_t>(*count);

    auto paired = member(value, where, "paired", false);
    if (!paired) return std::unexpected(paired.error());
    if (*paired) {
      if (!(*paired)->is_boolean()) return fail(join(where, "paired"), "expected true or false");
      t.paired = (*paired)->get<bool>();
    }

    auto reserved = member(value, where, "reserved", false);
    if (!reserved) return std::unexpected(reserved.error());
    // An empty list is accepted and differs from no field at all: it sets t.reserved to an empty
    // list, and phase_file_text writes it back as one.
    if (*reserved) {
      auto reserved_tiles = tiles(**reserved, join(where, "reserved"), true);
      if (!reserved_tiles) return std::unexpected(reserved_tiles.error());
      t.reserved = std::move(*reserved_tiles);
    }

    auto send = member(value, where, "send_address", true);
    if (!send) return std::unexpected(send.error());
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
  [[nodiscard]] ToolResult<void> distinct_receivers(const Json& written, const PhaseTransfer& t,
                                                    std::string_view where) const {
    // With source 5, [5] is refused while [5, 9] passes as a loopback.
    if (t.receivers.size() == 1 && t.receivers[0] == t.source) {
      return fail(where, "holds only the source " + written[0].dump() +
                             " (a loopback names the source beside other receivers)");
    }
    // Compares converted tile numbers, so 7 and "0x7" are the same tile: for [7, "0x7"] the error
    // lands on receivers[1], quotes "0x7" as written and points back to receivers[0].
    for (std::size_t i = 1; i < t.receivers.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (t.receivers[i] == t.receivers[j]) {
          return fail(indexed(where, i), written[i].dump() + " repeats receivers[" + std::to_string(j) +
                                             "] (each receiver is named once)");
        }
      }
    }
    return {};
  }

  // "receive_address" (one for every receiver) or "receive_addresses" (one
  // per receiver), exactly one of the two.
  [[nodiscard]] ToolResult<std::vector<std::uint32_t>> receive_addresses(const Json& value, std::string_view where,
                                                                         std::size_t receivers) const {
    auto single = member(value, where, "receive_address", false);
    auto list = member(value, where, "receive_addresses", false);
    if (!single) return std::unexpected(single.error());
    if (!list) return std::unexpected(list.error());
    // Refused before either is read, since taking one would silently drop the other.
    if (*single && *list) {
      return fail(join(where, "receive_addresses"), "give either receive_address or receive_addresses, not both");
    }
    if (*single) {
      auto address = number(**single, join(where, "receive_address"), UINT32_MAX);
      if (!address) return std::unexpected(address.error());
      // Repeated so that both forms give one entry per receiver: 0x50000 with 3 receivers becomes
      // three entries of 0x50000.
      return std::vector<std::uint32_t>(receivers, static_cast<std::uint32_t>(*address));
    }
    if (!*list) return fail(join(where, "receive_address"), "missing field");
    const std::string list_where = join(where, "receive_addresses");
    const Json& addresses = **list;
    if (!addresses.is_array()) return fail(list_where, "expected an array of byte addresses");
    if (addresses.size() != receivers) {
      return fail(list_where, "holds " + std::to_string(addresses.size()) + " addresses for " +
                                  std::to_string(receivers) + " receivers");
    }
    std::vector<std::uint32_t> result;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      auto address = number(addresses[i], indexed(list_where, i), UINT32_MAX);
      if (!address) return std::unexpected(address.error());
      result.push_back(static_cast<std::uint32_t>(*address));
    }
    return result;
  }

  // `transfers` is the number of transfers already read, so this runs after them; with 4
  // transfers, after_transfer may be 0 to 3.
  [[nodiscard]] ToolResult<BaseSwitch> base_switch(const Json& value, std::size_t index,
                                                   std::size_t transfers) const {
    const std::string where = "base switch " + std::to_string(index);
    if (!value.is_object()) return fail(where, "expected an object");
    if (auto ok = known_fields(value, where, {"after_transfer", "tile", "register"}); !ok) {
      return std::unexpected(ok.error());
    }
    BaseSwitch s;
    auto after = member(value, where, "after_transfer", true);
    if (!after) return std::unexpected(after.error());
    // Must come before the next line: with no transfers, transfers - 1 would wrap to the largest
    // value and let any index through.
    if (transfers == 0) return fail(join(where, "after_transfer"), "the phase has no transfers");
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

  [[nodiscard]] static std::string join(std::string_view prefix, std::string_view name) {
    // Top-level fields are read with an empty prefix, so their place is the bare name, without a
    // leading colon.
    if (prefix.empty()) return std::string(name);
    return std::string(prefix) + ": " + std::string(name);
  }
  [[nodiscard]] static std::string indexed(std::string_view where, std::size_t index) {
    return std::string(where) + "[" + std::to_string(index) + "]";
  }

 private:
  std::string_view file_name_;
  std::uint64_t largest_tile_;
  const PhaseFile& phase_;  // for the transfers' lines
};

// Finds the first key repeated within one object while the parser reads the
// document, with the place of that object as the reader names places
// ("transfer 3", "base switch 0", "top level"). The parser itself keeps the
// last of repeated keys without a word.
class DuplicateKeyFinder {
 public:
  // The parser calls this at each start, end, key and value; the stack of frames tracks the
  // nesting, so `depth` is not needed. Returning true keeps every element, so the callback only
  // watches and the document comes out unchanged.
  bool operator()(int depth, Json::parse_event_t event, const Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        frames_.push_back(Frame{event == Event::object_start, {}, {}, 0});
        break;
      case Event::key:
        if (!frames_.empty() && !duplicate_) {
          auto& keys = frames_.back().keys;
          const auto& key = parsed.get_ref<const std::string&>();
          // The place is taken at once, because the frames that tell it are popped as parsing goes
          // on.
          if (std::find(keys.begin(), keys.end(), key) != keys.end()) duplicate_ = Duplicate{site(), key};
          keys.push_back(key);
          frames_.back().key = key;
        }
        break;
      case Event::object_end:
      case Event::array_end:
        // Popping comes first: the closed object or array counts as one element of the frame
        // around it, which is then the last on the stack.
        frames_.pop_back();
        element_done();
        break;
      case Event::value:
        element_done();
        break;
    }
    (void)depth;
    return true;
  }
  // Where the repeated key stands: a transfer or base switch by its index,
  // or the top level.
  struct Site {
    enum class Kind { TopLevel, Transfer, BaseSwitch } kind = Kind::TopLevel;
    std::size_t index = 0;
  };
  struct Duplicate {
    Site site;
    std::string key;
  };
  [[nodiscard]] const std::optional<Duplicate>& duplicate() const { return duplicate_; }

 private:
  struct Frame {
    bool object;
    std::vector<std::string> keys;
    std::string key;          // objects: the key being read
    std::size_t elements;     // arrays: the elements read so far
  };
  void element_done() {
    // Members of an object are not counted, and after the outermost value ends there is no frame
    // left to count in.
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
  }
  // The transfer or base switch holding the current object.
  [[nodiscard]] Site site() const {
    // Frame 0 is the top object, frame 1 the array under its current key and frame 2 the element,
    // so a repeat at any depth inside a transfer is laid to that transfer. `elements` counts
    // finished elements and so equals the index of the open one: with 3 transfers done, the open
    // one is transfer 3. Anything else is reported as top level.
    if (frames_.size() >= 3 && !frames_[1].object) {
      if (frames_[0].key == "transfers") return {Site::Kind::Transfer, frames_[1].elements};
      if (frames_[0].key == "base_switches") return {Site::Kind::BaseSwitch, frames_[1].elements};
    }
    return {};
  }
  std::vector<Frame> frames_;
  std::optional<Duplicate> duplicate_;
};

std::string duplicate_place(const PhaseFile& phase, DuplicateKeyFinder::Site site) {
  switch (site.kind) {
    case DuplicateKeyFinder::Site::Kind::Transfer:
      return transfer_place(phase, site.index);
    case DuplicateKeyFinder::Site::Kind::BaseSwitch:
      return "base switch " + std::to_string(site.index);
    case DuplicateKeyFinder::Site::Kind::TopLevel:
      break;
  }
  return "top level";
}

// A number field as the file wrote it: a hex string as it stands, an integer
// in decimal.
std::string written_number(const Json& value) {
  // dump would put quotes around a string, so the string is taken directly.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The send and receive addresses of a transfer the reader accepted, as
// written, one receive address per receiver.
WrittenAddresses written_addresses(const Json& transfer, std::size_t receivers) {
  // Relies on the reader having accepted the transfer: at() throws on a missing field, and the
  // reader lets through just one of the two receive forms, so finding the single address settles
  // which it is.
  WrittenAddresses written{written_number(transfer.at("send_address")), {}};
  if (const auto single = transfer.find("receive_address"); single != transfer.end()) {
    written.receives.assign(receivers, written_number(*single));
    return written;
  }
  for (const auto& address : transfer.at("receive_addresses")) written.receives.push_back(written_number(address));
  return written;
}

}  // namespace

ToolResult<PhaseFile> parse_phase_file(std::string_view text, std::string_view file_name) {
  const std::string file(file_name);
  Json document;
  DuplicateKeyFinder duplicates;
  try {
    // The parser takes its callback by value; std::ref makes that copy refer to this finder, which
    // is asked for its result after the parse.
    document = Json::parse(text, std::ref(duplicates));
  } catch (const Json::parse_error& error) {
    const std::size_t end = std::min<std::size_t>(error.byte, text.size());
    const auto before = text.substr(0, end);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    return bad_input(file + ": malformed JSON at line " + std::to_string(line) + " (byte " +
                     std::to_string(error.byte) + ")");
  } catch (const Json::exception& error) {
    // The parser's other refusal: a number beyond what a double holds
    // ("number overflow parsing '1e999'"), without its position.
    const std::string_view what = error.what();
    // Library messages open with a bracketed id, as in `[json.exception.out_of_range.406] number
    // overflow`. The text after `] ` is kept, or the whole message when there is no such mark.
    const auto text_start = what.find("] ");
    return bad_input(file + ": malformed JSON: " +
                     std::string(text_start == std::string_view::npos ? what : what.substr(text_start + 2)));
  }
  const Topology topology = Topology::m420();
  PhaseFile phase;
  phase.name = file;
  // Set before the duplicate check and the reader, because transfer_place takes its line numbers
  // from here.
  phase.transfer_lines = transfer_start_lines(text);
  // Comes before the field checks because the document has already lost the earlier value, and
  // reading on would judge only the last one.
  if (const auto& duplicate = duplicates.duplicate()) {
    return bad_input(file + ": " + duplicate_place(phase, duplicate->site) + ": duplicate field " +
                     json_quoted(duplicate->key));
  }
  const PhaseFileReader reader(file_name, topology.tile_count(), phase);
  if (!document.is_object()) return reader.fail("top level", "expected an object");
  if (auto ok = reader.known_fields(document, "top level",
                                    {"topology", "validation_budget", "allow_memory_overlap", "transfers", "base_switches"});
      !ok) {
    return std::unexpected(ok.error());
  }

  auto topology_name = reader.member(document, "", "topology", true);
  if (!topology_name) return std::unexpected(topology_name.error());
  // The string test goes first, since get would throw on another type.
  if (!(*topology_name)->is_string() || (*topology_name)->get<std::string>() != kM420TopologyName) {
    return reader.fail("topology", "unknown topology (the one known is \"m420\")");
  }
  phase.topology = std::string(kM420TopologyName);

  auto budget = reader.member(document, "", "validation_budget", false);
  if (!budget) return std::unexpected(budget.error());
  if (*budget) {
    auto entries = reader.number(**budget, "validation_budget", UINT64_MAX);
    if (!entries) return std::unexpected(entries.error());
    phase.validation_budget = *entries;
  }

  auto overlap = reader.member(document, "", "allow_memory_overlap", false);
  if (!overlap) return std::unexpected(overlap.error());
  if (*overlap) {
    if (!(*overlap)->is_boolean()) return reader.fail("allow_memory_overlap", "expected true or false");
    phase.allow_memory_overlap = (*overlap)->get<bool>();
  }

  auto transfers = reader.member(document, "", "transfers", true);
  if (!transfers) return std::unexpected(transfers.error());
  if (!(*transfers)->is_array()) return reader.fail("transfers", "expected an array of transfers");
  for (std::size_t i = 0; i < (*transfers)->size(); ++i) {
    auto transfer = reader.transfer((**transfers)[i], i);
    if (!transfer) return std::unexpected(transfer.error());
    // Must run before the next line moves the transfer away, as it needs the receiver count. Both
    // lists grow together, so entry i of each belongs to transfer i.
    phase.written_addresses.push_back(written_addresses((**transfers)[i], transfer->receivers.size()));
    phase.transfers.push_back(std::move(*transfer));
  }

  auto switches = reader.member(document, "", "base_switches", false);
  if (!switches) return std::unexpected(switches.error());
  if (*switches) {
    if (!(*switches)->is_array()) return reader.fail("base_switches", "expected an array of base switches");
    for (std::size_t i = 0; i < (*switches)->size(); ++i) {
      auto s = reader.base_switch((**switches)[i], i, phase.transfers.size());
      if (!s) return std::unexpected(s.error());
      phase.base_switches.push_back(*s);
    }
  }
  return phase;
}

std::string transfer_place(const PhaseFile& phase, std::size_t index) {
  std::string place = "transfer " + std::to_string(index);
  if (index < phase.transfer_lines.size()) place += " (line " + std::to_string(phase.transfer_lines[index]) + ")";
  return place;
}

std::vector<std::size_t> transfer_start_lines(std::string_view text) {
  std::vector<std::size_t> lines;
  std::size_t line = 1;
  // The open objects and arrays, the last string read (to know keys),
  // whether the top object's current key is "transfers", and whether the
  // next value starts an element of that array.
  std::string nesting;
  std::string last_string;
  bool in_transfers_key = false;
  bool element_next = false;
  const auto value_starts = [&] {
    // `{[` is an array directly inside the top object, since deeper nesting makes the string
    // longer; the key test tells `transfers` from others such as `base_switches`. Clearing the
    // flag makes an element such as 123, which arrives one character at a time, count once.
    if (element_next && nesting == "{[" && in_transfers_key) lines.push_back(line);
    element_next = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      continue;
    } else if (c == '"') {
      value_starts();
      std::string value;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps over the backslash so that an escaped quote does not end the string. Brackets,
        // commas and colons inside strings are consumed by this loop and cannot disturb the
        // nesting.
        if (text[i] == '\\') ++i;
        if (i < text.size()) value += text[i];
        if (i < text.size() && text[i] == '\n') ++line;
      }
      last_string = std::move(value);
    } else if (c == ':' && nesting == "{") {
      // A colon at this depth follows a key of the top object, so last_string is that key; deeper
      // colons leave the flag alone.
      in_transfers_key = last_string == "transfers";
    } else if (c == ',') {
      // Only a comma directly inside such an array announces another element; one within a
      // transfer does not.
      element_next = nesting == "{[";
    } else if (c == '{' || c == '[') {
      // Called before the bracket is added, while `nesting` still describes the array that holds
      // this element.
      value_starts();
      nesting += c;
      element_next = nesting == "{[";
    } else if (c == '}' || c == ']') {
      // In an empty array the flag raised by the opening bracket is still set; dropping it here
      // records no line.
      element_next = false;
      // pop_back on an empty string is undefined, so a closing bracket too many ends the scan with
      // the lines found so far.
      if (nesting.empty()) return lines;
      nesting.pop_back();
    } else {
      value_starts();
    }
  }
  return lines;
}

ToolResult<PhaseFile> read_phase_file(const std::string& path) {
  if (path == kStandardStream) {
    auto text = read_standard_input(std::cin);
    if (!text) return std::unexpected(text.error());
    return parse_phase_file(*text, "standard input");
  }
  std::error_code ignored;
  // Asked first because on some platforms a directory opens as a stream and fails only on reading.
  // If the query itself fails, the path counts as no directory and the open below decides.
  if (std::filesystem::is_directory(path, ignored)) return bad_input(path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return bad_input(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return bad_input(path + ": cannot be read");
  return parse_phase_file(text.str(), path);
}

namespace {

Json tile_array(const std::vector<std::uint16_t>& tiles) {
  Json array = Json::array();
  for (const auto t : tiles) array.push_back(t);
  return array;
}

}  // namespace

// Builds the outer object by hand and dumps only the entries, which puts each transfer and base
// switch on a line of its own. Optional fields are written only when set or true, and addresses
// come from the numeric fields, not from written_addresses.
std::string phase_file_text(const PhaseFile& phase) {
  std::string out = "{\n  \"topology\": " + Json(phase.topology).dump() + ",\n";
  if (phase.validation_budget) out += "  \"validation_budget\": " + std::to_string(*phase.validation_budget) + ",\n";
  if (phase.allow_memory_overlap) out += "  \"allow_memory_overlap\": true,\n";
  out += "  \"transfers\": [";
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const auto& t = phase.transfers[i];
    // Keeps the fields in the order they are added, where Json would sort them by name.
    nlohmann::ordered_json line;
    line["source"] = t.source;
    line["receivers"] = tile_array(t.receivers);
    line["words"] = t.words;
    if (t.paired) line["paired"] = true;
    if (t.reserved) line["reserved"] = tile_array(*t.reserved);
    line["send_address"] = hex_value(t.send_address);
    // all_of is true for an empty list, hence the emptiness test before front() below. Receivers
    // at 0x50000 and 0x50000 shrink to one receive_address, while 0x50000 and 0x60000 stay a list.
    const bool one_address = std::all_of(t.receive_addresses.begin(), t.receive_addresses.end(),
                                         [&](std::uint32_t a) { return a == t.receive_addresses.front(); });
    if (one_address && !t.receive_addresses.empty()) {
      line["receive_address"] = hex_value(t.receive_addresses.front());
    } else {
      Json addresses = Json::array();
      for (const auto a : t.receive_addresses) addresses.push_back(hex_value(a));
      line["receive_addresses"] = std::move(addresses);
    }
    // The separator goes before each entry, so no comma trails the last one, which JSON forbids.
    out += (i == 0 ? "\n    " : ",\n    ") + line.dump();
  }
  out += phase.transfers.empty() ? "]" : "\n  ]";
  if (!phase.base_switches.empty()) {
    // The comma is written here because the transfers array ends without one, and a phase without
    // base switches has nothing after it.
    out += ",\n  \"base_switches\": [";
    for (std::size_t i = 0; i < phase.base_switches.size(); ++i) {
      const auto& s = phase.base_switches[i];
      nlohmann::ordered_json line;
      line["after_transfer"] = s.after_transfer;
      line["tile"] = s.tile;
      line["register"] = s.register_number;
      out += (i == 0 ? "\n    " : ",\n    ") + line.dump();
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  return out;
}

}  // namespace vexil_exchange::tool
