/*
 * Runs the decode, plan, host and generate subcommands, taking operands as text and writing the
 * result to a stream. A command first turns its operands into numbers, then calls the exchange
 * library or the phase generator, and renders the outcome as a listing or as JSON. Failures travel
 * back in the ToolResult, so the caller prints the message and picks up its status. Output starts
 * after the operands and library calls have succeeded, so a refused plan or program leaves nothing
 * half printed. The commands keep no state between calls and share only the helpers and number
 * limits of the unnamed namespaces.
 */
#include "vexil_exchange/commands.hpp"

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <span>

#include <nlohmann/json.hpp>

#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/host.hpp"
#include "vexil_exchange/phase.hpp"
#include "vexil_exchange/topology.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange::tool {

namespace {

using Json = nlohmann::ordered_json;

// Limits handed to parse_operand so that its 64-bit result can be narrowed to 16 or 32 bits
// without losing any.
constexpr std::uint64_t kLargest16 = UINT16_MAX;
constexpr std::uint64_t kLargest32 = UINT32_MAX;

// The limit makes the narrowing cast below lossless, so the two have to change together. The name
// in what goes to the parser for its error message.
ToolResult<std::uint32_t> operand32(std::string_view what, const std::string& text) {
  auto value = parse_operand(what, text, kLargest32);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

// The result has two layers: the outer one tells whether parsing failed, the inner one whether the
// option was given. An absent option is a success that holds nothing, so callers test the outer
// layer before they pass the inner one on.
ToolResult<std::optional<std::uint32_t>> optional_operand32(std::string_view what,
                                                           const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint32_t>{};
  auto value = operand32(what, *text);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>{*value};
}

// Words go into JSON as hex strings, not numbers. Starting from an explicit array makes an empty
// span come out as [] instead of null.
Json hex_array(std::span<const std::uint32_t> words) {
  Json array = Json::array();
  for (const auto w : words) array.push_back(hex_word(w));
  return array;
}

// Words in lines of eight, indented.
std::string word_lines(std::span<const std::uint32_t> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    text += (i % 8 == 0 ? "  " : " ") + hex_word(words[i]);
    // A line ends after its eighth word or after the last one. Ten words give a line of eight and
    // a line of two; exactly eight give one line with no blank line behind it.
    if (i % 8 == 7 || i + 1 == words.size()) text += "\n";
  }
  return text;
}

// Each newline is copied along with its line, so a listing that ends in a newline gains no
// indented blank line at the end.
std::string indented(const std::string& listing) {
  std::string text;
  std::size_t start = 0;
  while (start < listing.size()) {
    const auto end = listing.find('\n', start);
    text += "  " + listing.substr(start, end - start + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

// ordered_json keeps insertion order, so the order of the assignments here is the order of the
// keys in the printed document.
Json diagnostic_json(const PlanProgramDiagnostic& diagnostic) {
  Json instructions = Json::array();
  for (const auto& instruction : diagnostic.instructions) {
    Json entry;
    entry["word_offset"] = instruction.word_offset;
    // The key is left out, not set to null, when the instruction has no address; readers of the
    // JSON must allow for that.
    if (instruction.address) entry["address"] = hex_value(*instruction.address);
    entry["start_cycle"] = instruction.start_cycle;
    entry["end_cycle"] = instruction.end_cycle;
    entry["operation"] = to_string(instruction.operation);
    instructions.push_back(std::move(entry));
  }
  Json document;
  document["event_cycles"] = diagnostic.event_cycles;
  document["row_words"] = diagnostic.row_words;
  document["instructions"] = std::move(instructions);
  return document;
}

// Turns a decoder failure into a tool error labelled with what, which is a phrase such as
// "decoding" or the role of the row at hand.
ToolResult<PlanProgramDiagnostic> diagnose(std::string_view what, std::span<const std::uint32_t> words,
                                           std::optional<std::uint32_t> base) {
  auto diagnostic = diagnose_plan_program(words, base);
  if (!diagnostic) return library_error(what, diagnostic.error());
  return *diagnostic;
}

// The executable words of a row: up to and including its return.
std::span<const std::uint32_t> row_body(std::span<const std::uint32_t> row) {
  // The search stops at the first return and the + 1 keeps that word: a row of six words with its
  // return at index 3 gives the first four. Words behind the return never reach the decoder. A row
  // without a return is passed whole.
  const auto end = std::find(row.begin(), row.end(), kReturnWord);
  return row.first(end == row.end() ? row.size() : static_cast<std::size_t>(end - row.begin()) + 1);
}

}  // namespace

// Words from the command line take precedence: the input stream is read only when there are none.
// If both are empty, the empty list still goes to the decoder, which decides what to make of it.
ToolResult<void> run_decode(const DecodeOptions& options, std::istream& in, std::ostream& out) {
  auto base = optional_operand32("--base", options.base);
  if (!base) return std::unexpected(base.error());
  std::vector<std::string> tokens = options.words;
  if (tokens.empty()) {
    std::string token;
    while (in >> token) {
      std::replace(token.begin(), token.end(), ',', ' ');
      std::string piece;
      // The appended space flushes the last piece; without it "1,2" would yield only 1. Empty
      // pieces are skipped, so doubled or trailing commas add no words.
      for (const char c : token + " ") {
        if (c != ' ') {
          piece += c;
        } else if (!piece.empty()) {
          tokens.push_back(std::move(piece));
          // A moved-from string has an unspecified value, so it is emptied before the next
          // characters are appended.
          piece.clear();
        }
      }
    }
  }
  std::vector<std::uint32_t> words;
  for (const auto& token : tokens) {
    auto word = parse_hex_word(token);
    // Only accepted words are in the vector, so its size is the zero-based position of the word
    // being refused.
    if (!word) return bad_input("word " + std::to_string(words.size()) + ": " + word.error() + ": \"" + token + "\"");
    words.push_back(*word);
  }
  auto diagnostic = diagnose("decoding", words, *base);
  if (!diagnostic) return std::unexpected(diagnostic.error());
  if (options.json) {
    out << diagnostic_json(*diagnostic).dump(2) << "\n";
  } else {
    out << render(*diagnostic);
  }
  return {};
}

// Works in three passes: get the rows from the topology, patch addresses and derive the executable
// form, then decode and render. The last pass builds both text and JSON and prints one of them
// after the loop, so an error on a later row prints nothing.
ToolResult<void> run_plan(const PlanOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  const bool point = options.kind == "p2p";
  const bool paired = options.kind == "paired";
  if (!point && !paired && options.kind != "multicast") {
    return bad_input("plan: unknown kind \"" + options.kind + "\"");
  }
  // The later uses of tiles[0], tiles[1] and subspan(1) rely on this check: there is a sender and
  // at least one receiver, and for p2p exactly one.
  if (options.tiles.size() < 2 || (point && options.tiles.size() != 2)) {
    return bad_input(point ? "plan p2p: give SENDER RECEIVER" : "plan " + options.kind + ": give SENDER RECEIVER...");
  }
  std::vector<std::uint16_t> tiles;
  for (const auto& text : options.tiles) {
    auto tile = parse_operand("tile", text, kLargest16);
    if (!tile) return std::unexpected(tile.error());
    tiles.push_back(static_cast<std::uint16_t>(*tile));
  }
  auto words = operand32("--words", options.words);
  if (!words) return std::unexpected(words.error());
  // Parsed whatever the kind, though only multicast passes it on.
  auto offset = operand32("--offset", options.offset);
  if (!offset) return std::unexpected(offset.error());
  auto send_operand = optional_operand32("--send-address", options.send_address);
  if (!send_operand) return std::unexpected(send_operand.error());
  auto receive_operand = optional_operand32("--receive-address", options.receive_address);
  if (!receive_operand) return std::unexpected(receive_operand.error());
  const std::optional<std::uint32_t> send_address = *send_operand;
  const std::optional<std::uint32_t> receive_address = *receive_operand;

  // The rows to show: (role, tile, row words, executable words for the listing).
  struct ShownRow {
    // More than a label: the exact text "sender" is compared below to choose which address is
    // patched.
    std::string role;
    std::uint16_t tile;
    Row words;
    Row executable;
  };
  std::vector<ShownRow> rows;
  const auto receivers = std::span<const std::uint16_t>(tiles).subspan(1);
  if (point) {
    auto plan = topology.point_to_point(tiles[0], tiles[1], *words);
    if (!plan) return library_error("planning", plan.error());
    rows.push_back({"sender", tiles[0], plan->sender, plan->sender});
    // The executable form stays empty for now, because it needs the source's physical number and
    // has to be made after the receive address is patched.
    rows.push_back({"receiver", tiles[1], plan->receiver, {}});
  } else {
    auto plan = paired ? topology.paired_multicast(tiles[0], receivers, *words)
                       : topology.multicast(tiles[0], receivers, *words, *offset);
    if (!plan) return library_error("planning", plan.error());
    rows.push_back({"sender", tiles[0], plan->sender, plan->sender});
    // Receiver rows are matched to tiles by index, in the order the tiles were given.
    for (std::size_t r = 0; r < plan->receivers.size(); ++r) {
      rows.push_back({"receiver " + std::to_string(r), receivers[r], plan->receivers[r], plan->receivers[r]});
    }
  }
  auto source_physical = topology.physical(tiles[0]);
  if (!source_physical) return library_error("planning", source_physical.error());
  // Patching comes before deriving. The executable form is taken from row.words, so an address
  // written later would show in the printed row but not in the form that is decoded. An address
  // that was not given leaves the planned row as it is.
  for (auto& row : rows) {
    const bool sender = row.role == "sender";
    if (sender && send_address) {
      if (auto ok = patch_sender_address(row.words, *send_address); !ok) {
        return library_error("--send-address", ok.error());
      }
    }
    if (!sender && receive_address) {
      if (auto ok = patch_receiver_address(row.words, *receive_address); !ok) {
        return library_error("--receive-address", ok.error());
      }
    }
    if (sender || !point) {
      row.executable = row.words;
    } else {
      // The point-to-point receiver row leads with its patch index; it runs
      // once the source's physical number is written where that index says.
      auto finalized = finalize_point_receiver(row.words, *source_physical);
      if (!finalized) return library_error("finalizing the receiver row", finalized.error());
      row.executable = *finalized;
    }
  }

  Json document;
  document["kind"] = options.kind;
  document["words"] = *words;
  Json json_rows = Json::array();
  std::string text;
  for (const auto& row : rows) {
    auto physical = topology.physical(row.tile);
    if (!physical) return library_error("planning", physical.error());
    // No base is given, so the decoder works without a program address. The row is cut at its
    // return first.
    auto diagnostic = diagnose(row.role, row_body(row.executable), std::nullopt);
    if (!diagnostic) return std::unexpected(diagnostic.error());
    text += row.role + ": tile " + std::to_string(row.tile) + " (physical " + std::to_string(*physical) + ")\n" +
            word_lines(row.words);
    // Only the p2p receiver can differ here. The other executable rows are plain copies of their
    // words, and printing them would repeat the block above.
    if (!row.executable.empty() && row.executable != row.words) {
      text += "  executable, with the patch index dropped and source physical " + std::to_string(*source_physical) +
              " selected:\n" + word_lines(row.executable);
    }
    text += indented(render(*diagnostic));
    Json entry;
    entry["role"] = row.role;
    entry["tile"] = row.tile;
    entry["physical"] = *physical;
    entry["row"] = hex_array(row.words);
    entry["executable"] = hex_array(row.executable);
    entry["listing"] = diagnostic_json(*diagnostic);
    json_rows.push_back(std::move(entry));
  }
  document["rows"] = std::move(json_rows);
  if (options.json) {
    out << document.dump(2) << "\n";
  } else {
    out << text;
  }
  return {};
}

namespace {

// Returns physical numbers either way: with --physical the given ones are checked and kept,
// otherwise logical ones are mapped. The order of the operands and any repeats are preserved.
ToolResult<std::vector<std::uint16_t>> host_tiles(const HostOptions& options, const Topology& topology) {
  std::vector<std::uint16_t> physical;
  for (const auto& text : options.tiles) {
    auto tile = parse_operand("tile", text, kLargest16);
    if (!tile) return std::unexpected(tile.error());
    if (options.physical) {
      // Only tiles on the board: any other number would name no tile, or
      // set a request bit that belongs to none.
      if (std::ranges::find(topology.logical_to_physical(), *tile) == topology.logical_to_physical().end()) {
        return bad_input("tile: not a physical tile of the board: \"" + text + "\"");
      }
      physical.push_back(static_cast<std::uint16_t>(*tile));
      continue;
    }
    auto mapped = topology.physical(static_cast<std::uint16_t>(*tile));
    if (!mapped) return library_error("tile", mapped.error());
    physical.push_back(*mapped);
  }
  return physical;
}

// Tile counts are checked first because the to-tile and to-host branches read tiles[0]. All
// operands are parsed before the program is chosen, so malformed text is refused even in one the
// chosen kind does not use.
ToolResult<TileToHostProgram> assemble_host(const HostOptions& options, std::span<const std::uint16_t> tiles) {
  const bool targets = options.kind == "xreq";
  const bool one_tile = options.kind == "to-tile" || options.kind == "to-host";
  if (one_tile && tiles.size() != 1) return bad_input("host " + options.kind + ": give one TILE");
  if (targets && tiles.empty()) return bad_input("host xreq: give one or more target TILEs");
  if (options.kind == "command-read" && !tiles.empty()) return bad_input("host command-read: takes no TILE");
  auto packet = operand32("--packet-address", options.packet_address);
  if (!packet) return std::unexpected(packet.error());
  auto tile_address = operand32("--tile-address", options.tile_address);
  if (!tile_address) return std::unexpected(tile_address.error());
  auto host_offset = operand32("--host-offset", options.host_offset);
  if (!host_offset) return std::unexpected(host_offset.error());
  auto bytes = operand32("--bytes", options.bytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto command = operand32("--command-address", options.command_address);
  if (!command) return std::unexpected(command.error());
  auto destination = operand32("--destination", options.destination);
  if (!destination) return std::unexpected(destination.error());

  // The variable needs a value before the branches assign it. This error is not returned: each
  // known kind overwrites it, and an unknown kind leaves through the final else.
  Result<TileToHostProgram> program = std::unexpected(ExchangeError::host_packet());
  if (options.kind == "to-tile") {
    program = assemble_host_to_tile_target_program(tiles[0], *tile_address, *host_offset, *bytes, *packet);
  } else if (options.kind == "to-host") {
    program = assemble_tile_to_host_target_program(tiles[0], *tile_address, *host_offset, *bytes, *packet, *command);
  } else if (targets) {
    program = assemble_host_xreq_program_for_targets(tiles, *packet);
  } else if (options.kind == "command-read") {
    program = assemble_host_command_read_program(*packet, *destination, *host_offset);
  } else {
    return bad_input("host: unknown program \"" + options.kind + "\"");
  }
  if (!program) return library_error("assembling the host " + options.kind + " program", program.error());
  return *program;
}

}  // namespace

// Tiles are converted before assembly because the assemblers are given physical numbers. The base
// is not handed to assemble_host, so it bears on the listing only and the instruction words are
// the same with or without it.
ToolResult<void> run_host(const HostOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  auto tiles = host_tiles(options, topology);
  if (!tiles) return std::unexpected(tiles.error());
  auto base = optional_operand32("--base", options.base);
  if (!base) return std::unexpected(base.error());
  auto program = assemble_host(options, *tiles);
  if (!program) return std::unexpected(program.error());
  auto diagnostic = diagnose("listing the program", program->instructions, *base);
  if (!diagnostic) return std::unexpected(diagnostic.error());
  if (options.json) {
    Json document;
    document["program"] = options.kind;
    Json physical = Json::array();
    for (const auto t : *tiles) physical.push_back(t);
    document["physical_tiles"] = std::move(physical);
    document["instructions"] = hex_array(program->instructions);
    document["packet_words"] = hex_array(program->packet_words);
    document["listing"] = diagnostic_json(*diagnostic);
    out << document.dump(2) << "\n";
    return {};
  }
  // Only the instructions are decoded into a listing; the packet words are shown as plain hex.
  out << "instructions (" << program->instructions.size() << " words):\n"
      << word_lines(program->instructions) << "listing:\n"
      << indented(render(*diagnostic)) << "packet words (" << program->packet_words.size() << "):\n"
      << word_lines(program->packet_words);
  return {};
}

// Checks the pattern's name and the range of each number on its own. Whether the values fit
// together is not examined here.
ToolResult<GenerateOptions> generate_options(const GenerateCommand& command) {
  GenerateOptions options;
  options.pattern = command.pattern;
  if (std::find(kGeneratePatterns.begin(), kGeneratePatterns.end(), command.pattern) == kGeneratePatterns.end()) {
    return bad_input("generate: unknown pattern \"" + command.pattern + "\" (halo, broadcast, random or paired)");
  }
  auto seed = parse_operand("--seed", command.seed, UINT64_MAX);
  if (!seed) return std::unexpected(seed.error());
  options.seed = *seed;
  // Each entry ties an option's text to its limit and to the field it fills. The target is a
  // reference, so the loop writes straight into options. Each limit fits 32 bits, which the cast
  // in the loop depends on. --tiles is a count, not a tile number, so its limit is one higher:
  // 65536 instead of 65535.
  const struct {
    const char* name;
    const std::string& text;
    std::uint64_t maximum;
    std::uint32_t& target;
  } fields[] = {
      {"--tiles", command.tiles, kLargest16 + 1, options.tiles},
      {"--words", command.words, kLargest32, options.words},
      {"--transfers", command.transfers, 1U << 20, options.transfers},
      {"--max-receivers", command.max_receivers, kLargest16, options.max_receivers},
      {"--groups", command.groups, 1U << 20, options.groups},
      {"--group-size", command.group_size, kLargest16, options.group_size},
  };
  for (const auto& field : fields) {
    auto value = parse_operand(field.name, field.text, field.maximum);
    if (!value) return std::unexpected(value.error());
    field.target = static_cast<std::uint32_t>(*value);
  }
  auto source = parse_operand("--source", command.source, kLargest16);
  if (!source) return std::unexpected(source.error());
  options.source = static_cast<std::uint16_t>(*source);
  // An absent budget leaves the default of the options untouched.
  if (command.validation_budget) {
    auto budget = parse_operand("--validation-budget", *command.validation_budget, UINT64_MAX);
    if (!budget) return std::unexpected(budget.error());
    options.validation_budget = *budget;
  }
  return options;
}

// Without --output the phase text itself is the only output and --json has no effect, so the
// stream can be redirected into a phase file. With --output the stream carries just a report,
// printed once the file has been written.
ToolResult<void> run_generate(const GenerateCommand& command, std::ostream& out) {
  auto options = generate_options(command);
  if (!options) return std::unexpected(options.error());
  auto phase = generate_phase(*options);
  if (!phase) return std::unexpected(phase.error());
  const std::string text = phase_file_text(*phase);
  if (!command.output) {
    out << text;
    return {};
  }
  if (auto written = write_files({{*command.output, text}}); !written) return written;
  if (command.json) {
    Json document;
    document["file"] = *command.output;
    document["pattern"] = command.pattern;
    document["transfers"] = phase->transfers.size();
    // The path is the user's bytes; replace what is not UTF-8 rather than fail.
    out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    out << "wrote " << phase->transfers.size() << " " << command.pattern << " transfers to " << *command.output
        << "\n";
  }
  return {};
}

}  // namespace vexil_exchange::tool
