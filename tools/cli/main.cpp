// vexil-exchange: decode programs, show plans and host programs, generate
// phase files and compile phases, from the command line.
#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/phase.hpp"
#include "cli/simulate.hpp"

namespace {

using namespace vexil_exchange::tool;

// Reports a failed command, or a failed write of its standard output.
int report(const ToolResult<void>& result) {
  // The check runs even when the command failed, since its output may still be waiting in the
  // stream. It has to come before the return, because a command that succeeded but could not
  // deliver its output must not exit with 0.
  auto flushed = check_standard_output(std::cout);
  if (result && flushed) return 0;
  // The command's own error wins when both fail, so only one message is printed. The flush error
  // is read only when the command succeeded, and there the test above has already shown that the
  // flush failed.
  const ToolError& error = result ? flushed.error() : result.error();
  std::cerr << kDiagnosticPrefix << error.message << "\n";
  return error.status;
}

// The number of single-character edits between two names.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the edit table is enough: before round i, row[j] holds the edits between the first
  // i-1 characters of a and the first j of b. The extra entry stands for the empty prefix of b, so
  // an empty a gives b.size().
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value one column to the left, which the substitution step needs
    // after row[j - 1] has been overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are dropping a character of a, inserting one of b, or pairing the two at
      // cost 0 if equal and 1 if not. "hst" to "host" gives 1. Swapped neighbours count as two
      // edits, so "paln" to "plan" gives 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The old row[j] becomes the diagonal of the next column; reading row[j] here instead would
      // pick up the new round's value.
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Refuses a subcommand name `app` does not know, suggesting the nearest
// when it is a plausible misspelling. `given` is the word where a
// subcommand is expected.
ToolResult<void> known_subcommand(const CLI::App& app, std::string_view given, std::string_view context) {
  // An empty word or one starting with a dash, such as --help, is left for the parser to judge.
  if (given.empty() || given.starts_with("-")) return {};
  std::string nearest;
  // Starting at the word's own length means a name is suggested only if it takes fewer edits than
  // replacing every typed character. Without this a two-letter word could match a short name it
  // shares nothing with.
  std::size_t best = given.size();
  // The filter that accepts everything is needed: get_subcommands without one lists only the
  // subcommands already parsed, and this runs before parsing.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == given) return {};
    const std::size_t distance = edit_distance(given, sub->get_name());
    // Both assignments belong to the if, joined by the comma operator. The strict comparison keeps
    // the first registered name on a tie.
    if (distance < best) best = distance, nearest = sub->get_name();
  }
  std::string message = std::string(context) + "unknown subcommand \"" + std::string(given) + "\"";
  // Two edits is the limit for a suggestion, enough for one swap of neighbours: "decoed" is 2 away
  // from "decode" and gets the hint, while a word 3 away gets the plain message below.
  if (!nearest.empty() && best <= 2) return bad_input(message + " (did you mean \"" + nearest + "\"? see --help)");
  return bad_input(message + " (see --help)");
}

// The placement options `phase` and `simulate` share.
void add_placement_options(CLI::App& command, PhaseOptions& options) {
  // Options are bound by reference, so the struct must outlive the parse. capture_default_str
  // records the field's value at this moment for the help text, so defaults have to be set before
  // this call.
  command.add_option("--order", options.order, "Placement order: optimised or given (the file's order)")
      ->capture_default_str()
      ->type_name("ORDER");
  command.add_option("--effort", options.effort, "How many improvement rounds the optimised order makes")
      ->capture_default_str()
      ->type_name("N");
  command.add_option("--seed", options.seed, "Seed of the optimised order's perturbations and tries")
      ->capture_default_str()
      ->type_name("N");
  command.add_option("--threads", options.threads, "Threads per phase (0: one per processor)")
      ->capture_default_str()
      ->type_name("N");
  command.add_flag("--deferred", options.deferred, "Place every transfer by the unvalidated search");
  command.add_flag("--allow-memory-overlap", options.allow_memory_overlap,
                   "Accept receives that overlap other receives or sends of their tile (buffers reused on purpose)");
}

// decode: hex words into a listing.
CLI::App* add_decode_command(CLI::App& app, DecodeOptions& decode) {
  auto* command = app.add_subcommand("decode", "Decode hex instruction words into a listing");
  command->add_option("--base", decode.base, "Byte address of the first word (addresses in the listing)")
      ->type_name("ADDR");
  // Not marked required, so an empty list passes the parser and means that the words come from the
  // input stream.
  command->add_option("WORD", decode.words, "Hex words (0x optional); '-' or none: read standard input")
      ->type_name("WORD");
  command->add_flag("--json", decode.json, "Print the decoded instructions as JSON");
  return command;
}

// plan p2p | multicast | paired: one transfer's rows.
CLI::App* add_plan_command(CLI::App& app, PlanOptions& plan) {
  auto* command = app.add_subcommand("plan", "Plan one transfer and show its rows");
  // Exactly one kind must follow. The kinds below all write into the same PlanOptions, which works
  // because only one of them can be chosen per run.
  command->require_subcommand(1);
  const struct {
    const char* name;
    const char* help;
  } plan_kinds[] = {
      {"p2p", "A point-to-point transfer: SENDER RECEIVER"},
      {"multicast", "A multicast: SENDER RECEIVER..."},
      {"paired", "A paired 64-bit multicast to whole pairs: SENDER RECEIVER..."},
  };
  for (const auto& plan_kind : plan_kinds) {
    // A std::string copy makes the comparisons below compare text rather than pointers, and gives
    // the callback a value of its own.
    const std::string kind = plan_kind.name;
    auto* sub = command->add_subcommand(kind, plan_kind.help);
    // The parser insists only on at least one value, for p2p too; the help text states the
    // expected operands but does not enforce their number.
    sub->add_option("TILE", plan.tiles, kind == "p2p" ? "Sender and receiver" : "Sender, then receivers")
        ->required()
        ->type_name("TILE");
    sub->add_option("--words", plan.words, kind == "paired" ? "64-bit items to send (1 to 4148)" : "Words to send (1 to 4148)")
        ->capture_default_str()
        ->type_name("N");
    // The other kinds do not accept --offset, so for them plan.offset keeps its default of "0".
    if (kind == "multicast") {
      sub->add_option("--offset", plan.offset, "Schedule offset in cycles")->capture_default_str()->type_name("N");
    }
    sub->add_option("--send-address", plan.send_address, "Byte address to patch into the sender row")
        ->type_name("ADDR");
    sub->add_option("--receive-address", plan.receive_address, "Byte address to patch into every receiver row")
        ->type_name("ADDR");
    sub->add_flag("--json", plan.json, "Print the rows as JSON");
    // The callback runs during the parse, so plan.kind is set before run_plan reads it. kind is
    // captured by value because the loop variable is gone by then; plan is captured by reference
    // and must still be alive.
    sub->callback([&plan, kind] { plan.kind = kind; });
  }
  return command;
}

// host to-tile | to-host | xreq | command-read: a tile-side host program.
CLI::App* add_host_command(CLI::App& app, HostOptions& host) {
  auto* command = app.add_subcommand("host", "Assemble a tile-side host transfer program");
  command->require_subcommand(1);
  const struct {
    const char* name;
    const char* help;
  } host_kinds[] = {
      {"to-tile", "Target program of a host-to-tile transfer: TILE"},
      {"to-host", "Target program of a tile-to-host transfer: TILE"},
      {"xreq", "Exchange request naming the target tiles: TILE..."},
      {"command-read", "Physical tile 0 reads a command word from the host"},
  };
  for (const auto& kind : host_kinds) {
    const std::string name = kind.name;
    auto* sub = command->add_subcommand(name, kind.help);
    // to-tile and to-host name one tile, xreq one or more.
    if (name == "xreq") {
      sub->add_option("TILE", host.tiles, "Target tiles (logical unless --physical)")->required()->type_name("TILE");
    } else if (name != "command-read") {
      // The target is a vector, which would otherwise take every operand that follows; expected(1)
      // makes a second TILE a parse error. command-read reaches neither branch, so its tile list
      // stays empty.
      sub->add_option("TILE", host.tiles, "The target tile (logical unless --physical)")
          ->required()
          ->expected(1)
          ->type_name("TILE");
    }
    sub->add_flag("--physical", host.physical,
                  "TILE numbers are physical: a tile's row, column and lane, as the board numbers its tiles (not "
                  "every number up to 4095 names one)");
    sub->add_option("--packet-address", host.packet_address, "Byte address of the packet words (a multiple of 8)")
        ->capture_default_str()
        ->type_name("ADDR");
    // Each kind registers only the options listed for it, so naming another one is a parse error
    // and the matching HostOptions field keeps its default.
    if (name == "to-tile" || name == "to-host") {
      sub->add_option("--tile-address", host.tile_address, "Tile-side byte address")
          ->capture_default_str()
          ->type_name("ADDR");
      sub->add_option("--bytes", host.bytes, "Bytes to move (a multiple of 4)")->capture_default_str()->type_name("N");
    }
    if (name != "xreq") {
      sub->add_option("--host-offset", host.host_offset, "Host byte offset (a multiple of 4)")
          ->capture_default_str()
          ->type_name("N");
    }
    if (name == "to-host") {
      sub->add_option("--command-address", host.command_address, "Address the closing read names")
          ->capture_default_str()
          ->type_name("ADDR");
    }
    if (name == "command-read") {
      sub->add_option("--destination", host.destination, "Where the command word lands")
          ->capture_default_str()
          ->type_name("ADDR");
    }
    sub->add_option("--base", host.base, "Byte address of the program (addresses in the listing)")->type_name("ADDR");
    sub->add_flag("--json", host.json, "Print the program as JSON");
    // As for plan, name is copied because it ends with this iteration, while host must live until
    // the parse is over.
    sub->callback([&host, name] { host.kind = name; });
  }
  return command;
}

// generate: a phase file for a standard pattern. `given` hears the numeric options,
// to be asked after parsing which ones the command line named.
CLI::App* add_generate_command(CLI::App& app, GenerateCommand& generate,
                                std::vector<std::pair<std::string, CLI::Option*>>& given) {
  auto* command = app.add_subcommand(
      "generate", "Write a phase file for a standard pattern to standard output (or -o FILE); reports go to "
                  "standard error");
  command->add_option("PATTERN", generate.pattern, "halo, broadcast, random or paired")
      ->required()
      ->type_name("PATTERN");
  const struct {
    const char* name;
    std::string* target;
    const char* help;
  } generate_numbers[] = {
      {"--seed", &generate.seed, "broadcast, random, paired: seed of the splitmix64 generator"},
      {"--tiles", &generate.tiles, "halo, random, paired: use logical tiles 0 to N-1"},
      {"--words", &generate.words, "Words per transfer (halo, broadcast) or the most (random, paired)"},
      {"--transfers", &generate.transfers, "random, paired: number of transfers"},
      {"--max-receivers", &generate.max_receivers, "random: most receivers; paired: most receiver pairs"},
      {"--source", &generate.source, "broadcast: the source tile"},
      {"--groups", &generate.groups, "broadcast: number of receiver groups"},
      {"--group-size", &generate.group_size, "broadcast: receivers per group"},
  };
  for (const auto& option : generate_numbers) {
    // The table holds pointers to the fields of generate, so a parsed value lands directly in the
    // struct. The string_view makes the test for --source compare text, not addresses.
    auto* added = command->add_option(option.name, *option.target, option.help)
                      ->capture_default_str()
                      ->type_name(std::string_view(option.name) == "--source" ? "TILE" : "N");
    // Only the option pointer can be stored now, since nothing has been parsed and its count is
    // still zero. The app owns the option, so the pointer is good for as long as the app lives.
    given.emplace_back(option.name, added);
  }
  // Kept out of the table above, and so out of the given list: the field is an optional, which
  // already shows whether the option was named.
  command
      ->add_option("--validation-budget", generate.validation_budget, "Write this validation budget into the file")
      ->type_name("N");
  command->add_option("--output,-o", generate.output, "Phase file to write ('-': standard output)")
      ->type_name("FILE");
  command->add_flag("--json", generate.json, "Report the written file as JSON (on standard error)");
  command->add_flag("--quiet,-q", generate.quiet, "No report");
  return command;
}

// phase: compile phase files into tile programs.
CLI::App* add_phase_command(CLI::App& app, PhaseOptions& phase) {
  auto* command = app.add_subcommand("phase", "Compile phase files into tile programs");
  command
      ->add_option("FILE", phase.files,
                   "Phase files, '-' for standard input (see docs/phase-format.md), compiled independently")
      ->required()
      ->type_name("FILE");
  command
      ->add_option("--output,-o", phase.output,
                   "Write the tile programs and transfer timings as JSON; with several FILEs, a directory "
                   "that receives STEM.out.json for each")
      ->type_name("FILE");
  // Each --listing takes one value because extra arguments are off; in "--listing 0-3 a.json" the
  // second word is therefore left for FILE instead of being read as more tiles.
  command
      ->add_option("--listing", phase.listing_tiles,
                   "Print these tiles' programs as listings: a tile, a range A-B or a list such as 0,5,9-12; "
                   "repeatable")
      ->type_name("TILES")
      ->take_first()
      ->allow_extra_args(false);
  add_placement_options(*command, phase);
  command->add_option("--jobs", phase.jobs, "Phase files compiled at once (0: one per processor)")
      ->capture_default_str()
      ->type_name("N");
  // The pointer is kept so that --tiles and --cycles can depend on it: either one without
  // --timeline is a parse error.
  auto* timeline_option =
      command->add_option("--timeline", phase.timeline, "Draw the timeline of --tiles as SVG (one FILE only)")
          ->type_name("FILE");
  command
      ->add_option("--tiles", phase.tiles,
                   "Tiles drawn by --timeline: A-B or a list such as 0,5,9-12 (default: the tiles of the chain of "
                   "waits that sets the phase length)")
      ->type_name("TILES")
      ->needs(timeline_option);
  command->add_option("--cycles", phase.cycles, "Cycles A-B drawn by --timeline (default: the whole phase)")
      ->type_name("A-B")
      ->needs(timeline_option);
  auto* json = command->add_flag("--json", phase.json,
                                 "Print the summary (and listings) as one JSON document, with the wall time");
  auto* verbose = command->add_flag("--verbose,-v", phase.verbose, "Add the wall time to the summary");
  auto* explain = command->add_flag(
      "--explain", phase.explain, "Print the whole chain of waits that sets the phase length, not only its last steps");
  // Combining --quiet with --json, --verbose or --explain is a parse error, because each of them
  // asks for summary output. --listing may still be combined with it.
  command->add_flag("--quiet,-q", phase.quiet, "No summary and no progress bar; errors and listings still print")
      ->excludes(json)
      ->excludes(verbose)
      ->excludes(explain);
  command
      ->add_option("--report", phase.report,
                   "Write the phase as one self-contained HTML page: summary, chain of waits, zoomable timeline, "
                   "tile table and listings (one FILE only)")
      ->type_name("FILE");
  return command;
}

// simulate: compile a phase file (or read its programs) and run them.
CLI::App* add_simulate_command(CLI::App& app, SimulateOptions& simulate) {
  auto* command = app.add_subcommand(
      "simulate", "Compile a phase file (or read --programs), run its programs and check every received word");
  // Required even when --programs is given, so the phase file is always named.
  command->add_option("FILE", simulate.file, "Phase file, '-' for standard input")
      ->required()
      ->type_name("FILE");
  command
      ->add_option("--programs", simulate.programs, "Simulate the tile programs of this phase --output file")
      ->type_name("OUT.json");
  // The same helper serves phase, which keeps the names and help of these options identical in
  // both commands.
  add_placement_options(*command, simulate.placement);
  command->add_flag("--json", simulate.json, "Print the faults and counts as JSON");
  return command;
}

// The misspelt subcommand, if any: named with the nearest one, which the
// parser would only report as an unexpected argument.
ToolResult<void> known_subcommands(const CLI::App& app, std::initializer_list<const CLI::App*> parents, int argc,
                                   char** argv) {
  // With no arguments there is no word to check; the parser then reports the missing subcommand.
  if (argc <= 1) return {};
  if (auto ok = known_subcommand(app, argv[1], ""); !ok) return ok;
  for (const CLI::App* parent : parents) {
    // Only the word directly after the command is checked. "plan multcast" gives: plan: unknown
    // subcommand "multcast" (did you mean "multicast"? see --help).
    if (argc > 2 && argv[1] == parent->get_name()) {
      if (auto ok = known_subcommand(*parent, argv[2], parent->get_name() + ": "); !ok) return ok;
    }
  }
  return {};
}

// Registers every command against local option structs, parses once, then runs the one command
// that was named and returns its exit status.
int run(int argc, char** argv) {
  CLI::App app{"Exchange compiler of the m420 board: decode programs, show transfer plans and host programs, "
               "generate phase files and compile phases.\n"
               "Numbers (N, ADDR, SEED) are decimal or 0x-prefixed hex; instruction WORDs are always hex, with or "
               "without 0x. Tiles are logical (0 to 1471) unless said otherwise. Docs: docs/phase-format.md, "
               "installed in share/doc/vexil_exchange."};
  // Exactly one command per run, which the dispatch at the end relies on: at most one parsed()
  // test can hold.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vexil-exchange ") + VEXIL_EXCHANGE_VERSION);
  // These structs are written through references during the parse and read afterwards, so they
  // must stay in this scope for the whole function.
  DecodeOptions decode;
  PlanOptions plan;
  HostOptions host;
  GenerateCommand generate;
  std::vector<std::pair<std::string, CLI::Option*>> generate_numbers;
  PhaseOptions phase;
  SimulateOptions simulate;
  const CLI::App* decode_command = add_decode_command(app, decode);
  const CLI::App* plan_command = add_plan_command(app, plan);
  const CLI::App* host_command = add_host_command(app, host);
  const CLI::App* generate_command = add_generate_command(app, generate, generate_numbers);
  add_phase_command(app, phase);
  const CLI::App* simulate_command = add_simulate_command(app, simulate);

  // Must come after the commands are registered, since it compares against their names, and before
  // the parse, which would fail first with a less helpful message.
  if (auto ok = known_subcommands(app, {plan_command, host_command}, argc, argv); !ok) return report(ok);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version, with exit code 0. app.exit prints their text,
    // and report then checks that it reached standard output.
    if (error.get_exit_code() == 0) {
      const int status = app.exit(error);
      return status == 0 ? report({}) : status;
    }
    // Real parse errors all return kExitBadInput, not the separate codes CLI11 assigns to each
    // kind.
    std::cerr << "vexil-exchange: " << error.what() << " (see --help)\n";
    return kExitBadInput;
  }
  if (decode_command->parsed()) return report(run_decode(decode, std::cin, std::cout));
  if (plan_command->parsed()) return report(run_plan(plan, std::cout));
  if (host_command->parsed()) return report(run_host(host, std::cout));
  if (generate_command->parsed()) {
    // Counts are meaningful only after the parse. They tell a named option from a default even
    // when the values agree: "--tiles 1472" is recorded although 1472 is the default.
    for (const auto& [name, option] : generate_numbers) {
      if (option->count() > 0) generate.given.push_back(name);
    }
    // The report goes to standard error because standard output may be carrying the phase file
    // itself.
    return report(run_generate(generate, std::cout, std::cerr));
  }
  if (simulate_command->parsed()) return report(run_simulate(simulate, std::cout));
  // No test is needed here: one command is required and the other five have been ruled out, so
  // this is phase. That is also why its pointer was not kept; a new command needs its own test
  // above this line.
  return report(run_phase(phase, std::cout, std::cerr));
}

}  // namespace

// Last stop for exceptions, which would otherwise end the process through std::terminate with no
// exit status of its own. Expected failures come back as ToolResult values and are reported in
// run; both handlers here print one line and fall through to the shared return.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "vexil-exchange: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "vexil-exchange: unexpected failure\n";
  }
  return kExitBadInput;
}
