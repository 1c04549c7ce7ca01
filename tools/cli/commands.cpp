/*
 * Carries out four commands of the tool: decoding instruction words, planning transfers between
 * tiles, assembling host transfer programs and generating phase files. Each command first turns
 * operand text into range-checked numbers, then asks the library for a result, and starts writing
 * only once that result is complete. Decode, plan and host share one route from there: the words
 * go through diagnose, and the diagnostic is shown either as a text listing or as JSON. Failures
 * come back as ToolResult errors worded in terms of the operand or flag the user typed. No state
 * is kept between calls, since options, topology and rows are passed from step to step.
 */
#include "cli/commands.hpp"

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <span>

#include <nlohmann/json.hpp>

#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/host/host.hpp"
#include "cli/output.hpp"
#include "cli/phase.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::tool {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kLargest16 = UINT16_MAX;
constexpr std::uint64_t kLargest32 = UINT32_MAX;

// The cast back to 32 bits loses nothing, because parse_operand has already been held to
// kLargest32.
ToolResult<std::uint32_t> operand32(std::string_view what, const std::string& text) {
  auto value = parse_operand(what, text, kLargest32);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

// Keeps two kinds of absence apart: the outer error means the text was given but is bad, while an
// empty inner optional means the option was not given. Callers therefore test the result first and
// then pass on or test the optional inside it.
ToolResult<std::optional<std::uint32_t>> optional_operand32(std::string_view what,
                                                           const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint32_t>{};
  auto value = operand32(what, *text);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>{*value};
}

Json hex_array(std::span<const std::uint32_t> words) {
  Json array = Json::array();
  for (const auto w : words) array.push_back(hex_word(w));
  return array;
}

// Words in lines of eight, indented.
std::string word_lines(std::span<const std::uint32_t> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The wider separator starts a line at indexes 0, 8, 16 and so on; other words follow after a
    // single space.
    text += (i % 8 == 0 ? "  " : " ") + hex_word(words[i]);
    // The second test ends a short last line. Ten words give newlines after indexes 7 and 9, eight
    // words give just one, and an empty span gives an empty string.
    if (i % 8 == 7 || i + 1 == words.size()) text += "\n";
  }
  return text;
}

// Puts two spaces before each line of a listing. When the text ends in a newline, start reaches
// the size and the loop stops, so no stray indent is left after the last line.
std::string indented(const std::string& listing) {
  std::string text;
  std::size_t start = 0;
  while (start < listing.size()) {
    const auto end = listing.find('\n', start);
    // The + 1 takes the newline along with its line, so the line breaks need not be added again.
    text += "  " + listing.substr(start, end - start + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

// Hex operands become JSON strings, because JSON numbers have no hex form; the other styles stay
// plain numbers. The return after the switch covers a style value outside the listed enumerators.
Json operand_json(const SyntaxOperand& operand) {
  switch (operand.style) {
    case OperandStyle::Hex:
      return hex_value(static_cast<std::uint64_t>(operand.value));
    case OperandStyle::Decimal:
    case OperandStyle::Signed:
    case OperandStyle::Register:
      return operand.value;
  }
  return operand.value;
}

// The listing as data: each instruction with its place, words, cycles,
// mnemonic and operands by name.
Json diagnostic_json(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words) {
  // The words must be the ones the diagnostic was made from, since each word_offset is used as an
  // index into them.
  Json instructions = Json::array();
  for (const auto& instruction : diagnostic.instructions) {
    const InstructionSyntax syntax = instruction_syntax(instruction);
    Json entry;
    entry["word_offset"] = instruction.word_offset;
    // The key is left out, not set to null, when the instruction has no address, so readers of the
    // JSON have to treat it as optional.
    if (instruction.address) entry["address"] = hex_value(*instruction.address);
    const std::size_t width = operation_width(instruction.operation);
    // The count is cut to what remains, because subspan must not reach past the end. With 5 words,
    // an instruction of width 2 at offset 4 gets min(2, 1) = 1 word.
    entry["words"] = hex_array(words.subspan(instruction.word_offset, std::min(width, words.size() - instruction.word_offset)));
    entry["start_cycle"] = instruction.start_cycle;
    entry["end_cycle"] = instruction.end_cycle;
    entry["mnemonic"] = syntax.mnemonic;
    // An ordered JSON object, so operands appear in the order the syntax gives them. It is keyed
    // by name, so a repeated name within one instruction would overwrite the earlier value.
    Json operands = Json::object();
    for (const auto& operand : syntax.operands) operands[std::string(operand.name)] = operand_json(operand);
    entry["operands"] = std::move(operands);
    if (!syntax.note.empty()) entry["note"] = syntax.note;
    instructions.push_back(std::move(entry));
  }
  Json document;
  document["event_cycles"] = diagnostic.event_cycles;
  document["row_words"] = diagnostic.row_words;
  document["instructions"] = std::move(instructions);
  return document;
}

// Decodes words the user gave or the library built; the one decoding error,
// a SENDPICP first word with nothing after it, names the word.
ToolResult<PlanProgramDiagnostic> diagnose(std::span<const std::uint32_t> words, std::optional<std::uint32_t> base) {
  auto diagnostic = diagnose_plan_program(words, base);
  if (diagnostic) return *diagnostic;
  // The emptiness test guards words.back() and the subtraction below. The cut-off instruction is
  // the last word, so its index is size() - 1: in a three-word program the message names word 2.
  if (diagnostic.error() == ExchangeError::schedule(ScheduleMessage::TruncatedSendpicpPayload) && !words.empty()) {
    return bad_input("word " + std::to_string(words.size() - 1) + ": " + hex_word(words.back()) +
                     ": a SENDPICP needs its data word after it, and the program ends here");
  }
  // The overflow is reported against --base because that is the operand that places the program;
  // without one, the message shows address 0.
  if (diagnostic.error() == ExchangeError::schedule(ScheduleMessage::DiagnosticRowAddressOverflow)) {
    return bad_input("--base: the program runs past the 32-bit address space from " + hex_value(base.value_or(0)));
  }
  return library_error("decoding", diagnostic.error());
}

}  // namespace

// Gives code outside this file the same JSON layout that the commands here print, as
// diagnostic_json itself has internal linkage. A change to that layout therefore reaches these
// callers too.
nlohmann::ordered_json listing_json(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words) {
  return diagnostic_json(diagnostic, words);
}

// Words come from the arguments, or from standard input when there are none or the sole argument
// is kStandardStream. Next to other words that token has no special meaning and is parsed as a hex
// word like the rest.
ToolResult<void> run_decode(const DecodeOptions& options, std::istream& in, std::ostream& out) {
  auto base = optional_operand32("--base", options.base);
  if (!base) return std::unexpected(base.error());
  std::vector<std::string> tokens = options.words;
  if (tokens.empty() || (tokens.size() == 1 && tokens[0] == kStandardStream)) {
    auto text = read_standard_input(in);
    if (!text) return std::unexpected(text.error());
    tokens.clear();
    std::string piece;
    // The added space ends the last piece, so no extra push is needed after the loop. For "1,2"
    // the comma stores "1" and the added space stores "2".
    for (const char c : *text + " ") {
      // Runs of separators yield no empty tokens, because a piece is stored only when it holds at
      // least one character.
      if (c != ' ' && c != ',' && c != '\n' && c != '\t' && c != '\r') {
        piece += c;
      } else if (!piece.empty()) {
        tokens.push_back(std::move(piece));
        // A moved-from string has an unspecified value, so it is cleared before the next piece is
        // collected.
        piece.clear();
      }
    }
  }
  std::vector<std::uint32_t> words;
  for (const auto& token : tokens) {
    auto word = parse_hex_word(token);
    if (!word) {
      // Each accepted token adds one word, so words.size() is the zero-based index of the token
      // that failed.
      return bad_operand("word " + std::to_string(words.size()), word.error() + " (words are hex, 0x optional)", token);
    }
    words.push_back(*word);
  }
  auto diagnostic = diagnose(words, *base);
  if (!diagnostic) return std::unexpected(diagnostic.error());
  if (options.json) {
    out << diagnostic_json(*diagnostic, words).dump(2) << "\n";
  } else {
    out << print_listing(*diagnostic, words);
  }
  return {};
}

namespace {

// A planning error of the library as a rule the command line broke; every
// operand was checked for range before, so what is left is a relation
// between them.
std::unexpected<ToolError> plan_error(const PlanOptions& options, const ExchangeError& error) {
  // The result is a bare std::unexpected, so it converts to whichever ToolResult the calling step
  // returns.
  const std::string command = "plan " + options.kind;
  switch (error.kind()) {
    case ExchangeErrorKind::DuplicateTile:
      // One operand is enough to show, since both name the same tile. Indexing it relies on
      // plan_operands having checked the number of tiles first.
      return bad_input(command + ": SENDER and RECEIVER: one tile given twice (" + options.tiles[0] +
                       "): a point-to-point transfer goes to another tile");
    case ExchangeErrorKind::ReceiverSet:
      return bad_input(command + ": RECEIVER...: " +
                       (options.kind == "paired"
                            ? std::string("must be whole pairs (both tiles of each pair, such as 2 3), each once, "
                                          "outside the sender's pair")
                            : std::string("must be distinct tiles, not the sender alone")));
    case ExchangeErrorKind::Address:
      return bad_input(command + ": address " + hex_value(error.byte_address()) +
                       " does not fit its instruction field (a multiple of 4 below 0x100000; paired sends: of 8 "
                       "below 0x200000)");
    case ExchangeErrorKind::PlanOffsetRange:
      return bad_input(command + ": --offset: out of range (largest " + std::to_string(error.maximum()) + "): \"" +
                       options.offset + "\"");
    // These kinds are spelled out instead of falling under a default, so a compiler that warns
    // about unhandled enumerators points here when a kind is added. They share the general message
    // after the switch.
    case ExchangeErrorKind::ValidationBudgetExceeded:
    case ExchangeErrorKind::Tile:
    case ExchangeErrorKind::Count:
    case ExchangeErrorKind::Schedule:
    case ExchangeErrorKind::HostPacket:
      break;
  }
  return bad_input(command + ": the library refused the operands: " + to_string(error));
}

// The operands of `plan`, checked for range.
struct PlanOperands {
  std::vector<std::uint16_t> tiles;  // the sender, then the receivers
  std::uint32_t words = 0;
  std::uint32_t offset = 0;
  // When either address is absent, bind_rows leaves the matching rows as they were planned.
  std::optional<std::uint32_t> send_address;
  std::optional<std::uint32_t> receive_address;
};

// A row to show: its role, its tile, the row's words and the words as they
// run.
struct ShownRow {
  // Not just a label: bind_rows compares it with exactly "sender" to choose which address to
  // patch, so changing the text changes behaviour.
  std::string role;
  std::uint16_t tile;
  Row words;
  // Stays empty for a point-to-point receiver until bind_rows fills it, so rows must pass through
  // bind_rows before they are printed.
  Row executable;
};

// Settles the kind and the number of tiles before reading any number. Later steps depend on this:
// they index tiles[0] and tiles[1] unchecked and treat any kind other than p2p and paired as
// multicast.
ToolResult<PlanOperands> plan_operands(const PlanOptions& options, const Topology& topology) {
  const bool point = options.kind == "p2p";
  if (!point && options.kind != "paired" && options.kind != "multicast") {
    return bad_input("plan: unknown kind \"" + options.kind + "\"");
  }
  if (options.tiles.size() < 2 || (point && options.tiles.size() != 2)) {
    return bad_input(point ? "plan p2p: give SENDER RECEIVER" : "plan " + options.kind + ": give SENDER RECEIVER...");
  }
  PlanOperands operands;
  // Tiles count from 0, so the largest accepted number is one below the count.
  const std::uint64_t largest_tile = topology.tile_count() - 1U;
  for (const auto& text : options.tiles) {
    // The label follows from how many tiles are already accepted. For a multicast given 4 9 x, two
    // tiles are stored when x is read, so the error names RECEIVER 2.
    const std::string what = operands.tiles.empty() ? "SENDER"
                             : point                ? "RECEIVER"
                                                    : "RECEIVER " + std::to_string(operands.tiles.size());
    auto tile = parse_operand(what, text, largest_tile);
    if (!tile) return std::unexpected(tile.error());
    operands.tiles.push_back(static_cast<std::uint16_t>(*tile));
  }
  // The lower bound of 1 refuses an empty transfer here, with the flag named in the error.
  auto words = parse_operand_between("--words", options.words, 1, kMaxTransferWords);
  if (!words) return std::unexpected(words.error());
  operands.words = static_cast<std::uint32_t>(*words);
  auto offset = operand32("--offset", options.offset);
  if (!offset) return std::unexpected(offset.error());
  operands.offset = *offset;
  auto send_address = optional_operand32("--send-address", options.send_address);
  if (!send_address) return std::unexpected(send_address.error());
  operands.send_address = *send_address;
  auto receive_address = optional_operand32("--receive-address", options.receive_address);
  if (!receive_address) return std::unexpected(receive_address.error());
  operands.receive_address = *receive_address;
  return operands;
}

// The planned rows, before their addresses are patched.
ToolResult<std::vector<ShownRow>> planned_rows(const PlanOptions& options, const Topology& topology,
                                              const PlanOperands& operands) {
  const auto& tiles = operands.tiles;
  std::vector<ShownRow> rows;
  if (options.kind == "p2p") {
    auto plan = topology.point_to_point(tiles[0], tiles[1], operands.words);
    if (!plan) return plan_error(options, plan.error());
    rows.push_back({"sender", tiles[0], plan->sender, plan->sender});
    // The receiver row is not runnable yet, so its executable form is left empty for bind_rows to
    // make from the patched row.
    rows.push_back({"receiver", tiles[1], plan->receiver, {}});
    return rows;
  }
  // A view into operands.tiles without the sender; it copies nothing and is valid only as long as
  // operands is.
  const auto receivers = std::span<const std::uint16_t>(tiles).subspan(1);
  // Both calls give a plan with one sender row and a list of receiver rows, so the code below
  // serves either. Only the plain multicast call takes the offset.
  auto plan = options.kind == "paired" ? topology.paired_multicast(tiles[0], receivers, operands.words)
                                       : topology.multicast(tiles[0], receivers, operands.words, operands.offset);
  if (!plan) return plan_error(options, plan.error());
  rows.push_back({"sender", tiles[0], plan->sender, plan->sender});
  for (std::size_t r = 0; r < plan->receivers.size(); ++r) {
    // Row r is matched with receivers[r], which relies on the plan keeping its receiver rows in
    // the order the tiles were passed.
    rows.push_back({"receiver " + std::to_string(r), receivers[r], plan->receivers[r], plan->receivers[r]});
  }
  return rows;
}

// Patches the given addresses into the rows and makes each row's words as
// they run.
ToolResult<void> bind_rows(const PlanOptions& options, const PlanOperands& operands, std::uint16_t source_physical,
                           std::vector<ShownRow>& rows) {
  // Addresses are patched into row.words first and the executable is made from it afterwards. In
  // the opposite order the listing would show the unpatched addresses.
  for (auto& row : rows) {
    const bool sender = row.role == "sender";
    if (sender && operands.send_address) {
      if (auto ok = patch_sender_address(row.words, *operands.send_address); !ok) return plan_error(options, ok.error());
    }
    if (!sender && operands.receive_address) {
      if (auto ok = patch_receiver_address(row.words, *operands.receive_address); !ok) {
        return plan_error(options, ok.error());
      }
    }
    // Apart from the point-to-point receiver, rows run exactly as planned, so a plain copy is
    // enough.
    if (sender || options.kind != "p2p") {
      row.executable = row.words;
      continue;
    }
    // The point-to-point receiver row leads with its patch index; it runs
    // once the source's physical number is written where that index says.
    auto finalized = finalize_point_receiver(row.words, source_physical);
    if (!finalized) return plan_error(options, finalized.error());
    row.executable = *finalized;
  }
  return {};
}

// Prints the rows as listings, or as JSON.
ToolResult<void> print_rows(const PlanOptions& options, const Topology& topology, const PlanOperands& operands,
                            std::uint16_t source_physical, std::span<const ShownRow> rows, std::ostream& out) {
  // The JSON document and the text are both built up in full and one is written at the end, so an
  // error in a later row leaves the output stream untouched.
  Json document;
  document["kind"] = options.kind;
  document["words"] = operands.words;
  Json json_rows = Json::array();
  std::string text;
  for (const auto& row : rows) {
    auto physical = topology.physical(row.tile);
    if (!physical) return plan_error(options, physical.error());
    auto diagnostic = diagnose(row.executable, std::nullopt);
    if (!diagnostic) return std::unexpected(diagnostic.error());
    text += row.role + ": tile " + std::to_string(row.tile) + " (physical " + std::to_string(*physical) + ")\n";
    // True only where finalizing changed the row. For the rest bind_rows made executable a copy of
    // words, and showing both would print the same words twice.
    if (row.executable != row.words) {
      text += "  row, with its patch index:\n" + word_lines(row.words) +
              "  runs with the patch index dropped and source physical " + std::to_string(source_physical) +
              " selected:\n";
    }
    text += indented(print_listing(*diagnostic, row.executable));
    Json entry;
    entry["role"] = row.role;
    entry["tile"] = row.tile;
    entry["physical"] = *physical;
    // JSON carries both forms for each row, equal or not, so a reader need not know which kinds of
    // row are finalized.
    entry["row"] = hex_array(row.words);
    entry["executable"] = hex_array(row.executable);
    entry["listing"] = diagnostic_json(*diagnostic, row.executable);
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

}  // namespace

// Runs the steps in a fixed order: check the operands, plan the rows, patch and finalize them,
// then print. Each step trusts what the earlier ones established, such as the tile count, and the
// first error ends the command.
ToolResult<void> run_plan(const PlanOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  auto operands = plan_operands(options, topology);
  if (!operands) return std::unexpected(operands.error());
  auto rows = planned_rows(options, topology, *operands);
  if (!rows) return std::unexpected(rows.error());
  // The sender's physical number is needed because a point-to-point receiver row selects its
  // source by physical, not logical, tile.
  auto source_physical = topology.physical(operands->tiles[0]);
  if (!source_physical) return plan_error(options, source_physical.error());
  if (auto ok = bind_rows(options, *operands, *source_physical, *rows); !ok) return ok;
  return print_rows(options, topology, *operands, *source_physical, *rows, out);
}

namespace {

// Host traffic names tiles by physical number; a logical TILE is mapped on
// the m420 board first.
constexpr std::uint64_t kLargestHostPhysicalTile = 4095;
// Host-to-tile data lands in this byte window of the target tile.
constexpr std::uint32_t kHostTileWindowStart = 0x50000;
// The end is exclusive. With the required alignment of 32, the last accepted address is 0x53fe0.
constexpr std::uint32_t kHostTileWindowEnd = 0x54000;

// Returns physical numbers in the order given, whichever way the tiles were named, so later steps
// need not know about options.physical. An empty list is passed through, as how many tiles are
// allowed depends on the program and is decided in assemble_host.
ToolResult<std::vector<std::uint16_t>> host_tiles(const HostOptions& options, const Topology& topology) {
  std::vector<std::uint16_t> physical;
  // The bound depends on the numbering in use: a physical number may exceed the logical tile
  // count, so it gets its own limit here and a membership check below.
  const std::uint64_t largest = options.physical ? kLargestHostPhysicalTile : topology.tile_count() - 1U;
  for (const auto& text : options.tiles) {
    auto tile = parse_operand(options.physical ? "TILE (physical)" : "TILE", text, largest);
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

// The rules of the host operands, checked before the library is asked so
// that a refusal names the operand: byte counts and offsets are multiples of
// 4, packet addresses of 8, and host-to-tile data lands in the exchange
// window as a multiple of 32.
ToolResult<void> check_host_operands(const HostOptions& options, std::uint32_t packet, std::uint32_t tile_address,
                                     std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t destination) {
  // Apart from the packet address, which is checked for all kinds, an operand is tested only for
  // the programs that use it. An option that plays no part in a program cannot cause a refusal
  // here.
  const bool one_tile = options.kind == "to-tile" || options.kind == "to-host";
  if (packet % 8 != 0) return bad_operand("--packet-address", "must be a multiple of 8", options.packet_address);
  if (options.kind != "xreq" && host_offset % 4 != 0) {
    return bad_operand("--host-offset", "must be a multiple of 4", options.host_offset);
  }
  // Zero needs its own test, because 0 is a multiple of 4 and would pass the remainder check.
  if (one_tile && (bytes == 0 || bytes % 4 != 0)) {
    return bad_operand("--bytes", "must be a multiple of 4 from 4 on", options.bytes);
  }
  const auto in_window = [](std::uint32_t address) {
    return address >= kHostTileWindowStart && address < kHostTileWindowEnd && address % 32 == 0;
  };
  const std::string window = "must be a multiple of 32 from " + hex_value(kHostTileWindowStart) + " below " +
                             hex_value(kHostTileWindowEnd);
  if (options.kind == "to-tile" && !in_window(tile_address)) {
    return bad_operand("--tile-address", window, options.tile_address);
  }
  // Reading from a tile is not bound to the window, so here the address only has to be
  // word-aligned.
  if (options.kind == "to-host" && tile_address % 4 != 0) {
    return bad_operand("--tile-address", "must be a multiple of 4", options.tile_address);
  }
  if (options.kind == "command-read" && !in_window(destination)) {
    return bad_operand("--destination", window, options.destination);
  }
  return {};
}

// Checks the number of tiles, parses the operands, applies the alignment rules and then calls the
// assembler for the kind. All operands are parsed whatever the kind, so malformed text is refused
// even where its value goes unused. The result type serves all four programs despite its name.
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
  if (auto ok = check_host_operands(options, *packet, *tile_address, *host_offset, *bytes, *destination); !ok) {
    return std::unexpected(ok.error());
  }

  // Starts as an error because the result needs some value before the branches assign it. Each
  // branch below either replaces it or returns.
  Result<TileToHostProgram> program = std::unexpected(ExchangeError::host_packet());
  if (options.kind == "to-tile") {
    // Indexing tiles[0] is valid here and in the next branch because the one_tile check above
    // demanded exactly one tile.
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
  // What is left is a relation between operands, or a range the header
  // fields set (a host offset or an address past what a packet carries).
  if (!program) {
    return bad_input("host " + options.kind + ": the operands do not make a valid host transfer (" +
                     to_string(program.error()) + "): see the packet rules in docs/phase-format.md");
  }
  return *program;
}

}  // namespace

// Only the instructions are decoded into a listing; the packet words are data and are shown as
// plain hex. The base moves the addresses in the listing and has no part in assembling the
// program.
ToolResult<void> run_host(const HostOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  auto tiles = host_tiles(options, topology);
  if (!tiles) return std::unexpected(tiles.error());
  auto base = optional_operand32("--base", options.base);
  if (!base) return std::unexpected(base.error());
  auto program = assemble_host(options, *tiles);
  if (!program) return std::unexpected(program.error());
  auto diagnostic = diagnose(program->instructions, *base);
  if (!diagnostic) return std::unexpected(diagnostic.error());
  if (options.json) {
    Json document;
    document["program"] = options.kind;
    Json physical = Json::array();
    for (const auto t : *tiles) physical.push_back(t);
    document["physical_tiles"] = std::move(physical);
    document["instructions"] = hex_array(program->instructions);
    document["packet_words"] = hex_array(program->packet_words);
    document["listing"] = diagnostic_json(*diagnostic, program->instructions);
    out << document.dump(2) << "\n";
    return {};
  }
  out << "listing (" << program->instructions.size() << " words):\n"
      << indented(print_listing(*diagnostic, program->instructions)) << "packet words ("
      << program->packet_words.size() << "):\n"
      << word_lines(program->packet_words);
  return {};
}

namespace {

// The options each pattern reads, in the order --help lists them.
std::vector<std::string> pattern_options(const std::string& pattern) {
  if (pattern == "halo") return {"--tiles", "--words"};
  if (pattern == "broadcast") return {"--seed", "--words", "--source", "--groups", "--group-size"};
  // Serves both random and paired. Any other name would also land here, so generate_options checks
  // the pattern before it calls this function.
  return {"--seed", "--tiles", "--words", "--transfers", "--max-receivers"};
}

}  // namespace

// Converts the command's text into numbers after two checks: the pattern must be known, and each
// option the user gave must be one the pattern reads.
ToolResult<GenerateOptions> generate_options(const GenerateCommand& command) {
  GenerateOptions options;
  options.pattern = command.pattern;
  if (std::find(kGeneratePatterns.begin(), kGeneratePatterns.end(), command.pattern) == kGeneratePatterns.end()) {
    return bad_input("generate: unknown pattern \"" + command.pattern + "\" (halo, broadcast, random or paired)");
  }
  const std::vector<std::string> applies = pattern_options(command.pattern);
  // An option that would have no effect is refused, not ignored. For halo with --seed the message
  // says that --seed does not apply and that the pattern takes --tiles, --words.
  for (const auto& name : command.given) {
    if (std::find(applies.begin(), applies.end(), name) != applies.end()) continue;
    std::string takes;
    for (const auto& a : applies) takes += (takes.empty() ? "" : ", ") + a;
    return bad_input("generate " + command.pattern + ": " + name + " does not apply to this pattern (it takes " +
                     takes + ")");
  }
  auto seed = parse_operand("--seed", command.seed, UINT64_MAX);
  if (!seed) return std::unexpected(seed.error());
  options.seed = *seed;
  // Each row ties a flag to its text, its largest value and the field it fills. The target is a
  // reference into options, so the loop below writes straight to the result. The --tiles limit is
  // 65536 because it is a count: tiles 0 to 65535 still fit 16 bits.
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
    // The cast cannot cut a value short, since every maximum in the table fits 32 bits.
    field.target = static_cast<std::uint32_t>(*value);
  }
  // Handled apart from the table because its field is 16 bits wide and cannot bind to the table's
  // 32-bit reference.
  auto source = parse_operand("--source", command.source, kLargest16);
  if (!source) return std::unexpected(source.error());
  options.source = static_cast<std::uint16_t>(*source);
  // When the option is absent, the budget that GenerateOptions starts with stays in force.
  if (command.validation_budget) {
    auto budget = parse_operand("--validation-budget", *command.validation_budget, UINT64_MAX);
    if (!budget) return std::unexpected(budget.error());
    options.validation_budget = *budget;
  }
  return options;
}

// The phase text goes to a file or to out, while the one-line summary goes to report, so the
// summary does not mix with a phase written to out. The summary comes last and appears only when
// the phase was written successfully.
ToolResult<void> run_generate(const GenerateCommand& command, std::ostream& out, std::ostream& report) {
  auto options = generate_options(command);
  if (!options) return std::unexpected(options.error());
  auto phase = generate_phase(*options);
  // The library names an option by its field ("max_receivers: ..."); the
  // command line by its flag ("--max-receivers: ...").
  if (!phase) {
    std::string message = phase.error().message;
    const auto colon = message.find(": ");
    // Without a colon, name is the whole message, so colon has to be tested as well. Only a prefix
    // of lowercase letters and underscores counts as a field: "max_receivers: x" becomes
    // "--max-receivers: x", while a prefix containing a space or a capital stays as it is.
    if (const auto name = message.substr(0, colon); colon != std::string::npos &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) {
      std::string flag = "--" + name;
      std::replace(flag.begin(), flag.end(), '_', '-');
      // The substring starts at the colon itself, so the ": " separator is carried over unchanged.
      message = flag + message.substr(colon);
    }
    return bad_input(message);
  }
  const std::string text = phase_file_text(*phase);
  const bool to_file = command.output && *command.output != kStandardStream;
  if (to_file) {
    if (auto written = write_files({{*command.output, text}}); !written) return written;
  } else {
    // Checked before the report, whose stream would flush this one first.
    out << text;
    if (auto flushed = check_standard_output(out); !flushed) return flushed;
  }
  // Quiet drops only the summary; errors from generating or writing have already been returned
  // above.
  if (command.quiet) return {};
  const std::string destination = to_file ? *command.output : std::string("standard output");
  if (command.json) {
    Json document;
    document["file"] = destination;
    document["pattern"] = command.pattern;
    document["transfers"] = phase->transfers.size();
    // The path is the user's bytes; replace what is not UTF-8 rather than fail.
    report << document.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    report << "vexil-exchange: wrote " << phase->transfers.size() << " " << command.pattern << " transfers to "
           << destination << "\n";
  }
  return {};
}

}  // namespace vexil_exchange::tool
