// vexil-exchange: decode programs, show plans and host programs, generate
// phase files and compile phases, from the command line.
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "vexil_exchange/commands.hpp"
#include "vexil_exchange/phase.hpp"

namespace {

using namespace vexil_exchange::tool;

// Turns a result into the exit status: 0 for success, otherwise the one held in the error.
// Messages go to standard error so that they do not mix with a redirected listing or JSON.
int report(const ToolResult<void>& result) {
  if (result) return 0;
  std::cerr << "vexil-exchange: " << result.error().message << "\n";
  return result.error().status;
}

// Registers the whole command line, parses it, then hands the filled options to one command. CLI11
// writes through references to the option structs, so they are locals of this function and have to
// outlive the parse.
int run(int argc, char** argv) {
  CLI::App app{"Exchange compiler of the m420 board: decode programs, show transfer plans and host programs, "
               "generate phase files and compile phases. Numbers are decimal or 0x-prefixed hex; tiles are "
               "logical unless said otherwise."};
  // Demands exactly one subcommand, which is why the dispatch at the end can treat phase as the
  // remaining case without testing for it.
  app.require_subcommand(1);

  DecodeOptions decode;
  auto* decode_command = app.add_subcommand("decode", "Decode hex instruction words into a listing");
  decode_command->add_option("--base", decode.base, "Byte address of the first word (addresses in the listing)");
  decode_command->add_option("WORD", decode.words, "Hex words; read from standard input when none are given");
  decode_command->add_flag("--json", decode.json, "Print the decoded instructions as JSON");

  // The plan subcommands fill one shared PlanOptions, which works because only one of them can be
  // chosen. Numbers are bound as text and parsed by run_plan, so decimal and hex are both accepted
  // and errors have the tool's own wording.
  PlanOptions plan;
  auto* plan_command = app.add_subcommand("plan", "Plan one transfer and show its rows");
  plan_command->require_subcommand(1);
  const struct {
    const char* name;
    const char* help;
  } plan_kinds[] = {
      {"p2p", "A point-to-point transfer: SENDER RECEIVER"},
      {"multicast", "A multicast: SENDER RECEIVER..."},
      {"paired", "A paired 64-bit multicast to whole pairs: SENDER RECEIVER..."},
  };
  for (const auto& plan_kind : plan_kinds) {
    const std::string kind = plan_kind.name;
    auto* sub = plan_command->add_subcommand(kind, plan_kind.help);
    // The parser only insists that tiles are given; run_plan checks how many the kind needs.
    sub->add_option("TILE", plan.tiles, kind == "p2p" ? "Sender and receiver" : "Sender, then receivers")->required();
    // capture_default_str records the value the field holds at this moment, so the help shows the
    // initial value of the struct.
    sub->add_option("--words", plan.words, kind == "paired" ? "64-bit items to send" : "Words to send (1 to 4148)")
        ->capture_default_str();
    // The other kinds do not register --offset, so the parser refuses it there and plan.offset
    // keeps its default.
    if (kind == "multicast") sub->add_option("--offset", plan.offset, "Schedule offset in cycles")->capture_default_str();
    sub->add_option("--send-address", plan.send_address, "Byte address to patch into the sender row");
    sub->add_option("--receive-address", plan.receive_address, "Byte address to patch into every receiver row");
    sub->add_flag("--json", plan.json, "Print the rows as JSON");
    // Runs during the parse, so the kind is set before run_plan is called. The name is captured by
    // value because the loop's string is gone by then; plan still exists and is captured by
    // reference.
    sub->callback([&plan, kind] { plan.kind = kind; });
  }

  HostOptions host;
  auto* host_command = app.add_subcommand("host", "Assemble a tile-side host transfer program");
  host_command->require_subcommand(1);
  // These names are the strings assemble_host compares, so a new entry needs a branch there too.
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
    auto* sub = host_command->add_subcommand(name, kind.help);
    // command-read has no TILE operand, so the parser already refuses a stray number.
    // assemble_host checks again for other callers.
    if (name != "command-read") sub->add_option("TILE", host.tiles, "Tiles (logical unless --physical)")->required();
    sub->add_flag("--physical", host.physical, "TILE numbers are physical");
    sub->add_option("--packet-address", host.packet_address, "Byte address of the packet words")
        ->capture_default_str();
    if (name == "to-tile" || name == "to-host") {
      sub->add_option("--tile-address", host.tile_address, "Tile-side byte address")->capture_default_str();
      sub->add_option("--bytes", host.bytes, "Bytes to move")->capture_default_str();
    }
    // xreq is assembled from the targets and the packet address alone, so a host offset would have
    // no effect on it.
    if (name != "xreq") sub->add_option("--host-offset", host.host_offset, "Host byte offset")->capture_default_str();
    if (name == "to-host") {
      sub->add_option("--command-address", host.command_address, "Address the closing read names")
          ->capture_default_str();
    }
    if (name == "command-read") {
      sub->add_option("--destination", host.destination, "Where the command word lands")->capture_default_str();
    }
    sub->add_option("--base", host.base, "Byte address of the program (addresses in the listing)");
    sub->add_flag("--json", host.json, "Print the program as JSON");
    sub->callback([&host, name] { host.kind = name; });
  }

  // One set of options serves all the patterns, so an option meant for another pattern is accepted
  // by the parser. Ranges and the pattern's name are left to generate_options.
  GenerateCommand generate;
  auto* generate_command = app.add_subcommand("generate", "Write a phase file for a standard pattern");
  generate_command->add_option("PATTERN", generate.pattern, "halo, broadcast, random or paired")->required();
  generate_command->add_option("--seed", generate.seed, "Seed of the splitmix64 generator")->capture_default_str();
  generate_command->add_option("--tiles", generate.tiles, "halo, random, paired: use logical tiles 0 to N-1")
      ->capture_default_str();
  generate_command
      ->add_option("--words", generate.words, "Words per transfer (halo, broadcast) or the most (random, paired)")
      ->capture_default_str();
  generate_command->add_option("--transfers", generate.transfers, "random, paired: number of transfers")
      ->capture_default_str();
  generate_command
      ->add_option("--max-receivers", generate.max_receivers, "random: most receivers; paired: most receiver pairs")
      ->capture_default_str();
  generate_command->add_option("--source", generate.source, "broadcast: the source tile")->capture_default_str();
  generate_command->add_option("--groups", generate.groups, "broadcast: number of receiver groups")
      ->capture_default_str();
  generate_command->add_option("--group-size", generate.group_size, "broadcast: receivers per group")
      ->capture_default_str();
  // Has no default to show: when it is absent no budget is passed on.
  generate_command->add_option("--validation-budget", generate.validation_budget,
                               "Write this validation budget into the file");
  generate_command->add_option("--output,-o", generate.output, "Phase file to write (standard output if absent)");
  generate_command->add_flag("--json", generate.json, "Report the written file as JSON");

  // FILE is required, so run_phase is not reached from here without one.
  PhaseOptions phase;
  auto* phase_command = app.add_subcommand("phase", "Compile phase files into tile programs");
  phase_command->add_option("FILE", phase.files, "Phase files (see docs/phase-format.md), compiled independently")
      ->required();
  phase_command->add_option("--output,-o", phase.output,
                            "Write the tile programs and transfer timings as JSON; with several FILEs, a directory "
                            "that receives STEM.out.json for each");
  phase_command->add_option("--listing", phase.listing_tile, "Print this tile's decoded program");
  phase_command->add_option("--order", phase.order, "Placement order: optimised or given (the file's order)")
      ->capture_default_str();
  phase_command->add_option("--effort", phase.effort, "How many perturbed orders the optimised order tries")
      ->capture_default_str();
  phase_command->add_option("--seed", phase.seed, "Seed of the optimised order's perturbations")
      ->capture_default_str();
  phase_command->add_option("--threads", phase.threads, "Threads per phase (0: one per processor)")
      ->capture_default_str();
  phase_command->add_option("--jobs", phase.jobs, "Phase files compiled at once (0: one per processor)")
      ->capture_default_str();
  phase_command->add_flag("--deferred", phase.deferred, "Place every transfer by the unvalidated search");
  phase_command->add_option("--timeline", phase.timeline, "Draw the timeline of --tiles as SVG (one FILE only)");
  // Takes a range here, unlike the --tiles of generate, which is a count.
  phase_command->add_option("--tiles", phase.tiles, "Tiles A-B drawn by --timeline");
  phase_command->add_flag("--json", phase.json, "Print the summary as JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports a request for help through the same exception type as a real error, but with
    // exit code 0; app.exit then prints the help and returns 0. Real errors get the tool's
    // one-line form and its status for bad input instead of CLI11's own codes.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "vexil-exchange: " << error.what() << " (see --help)\n";
    return kExitBadInput;
  }
  if (decode_command->parsed()) return report(run_decode(decode, std::cin, std::cout));
  if (plan_command->parsed()) return report(run_plan(plan, std::cout));
  if (host_command->parsed()) return report(run_host(host, std::cout));
  if (generate_command->parsed()) return report(run_generate(generate, std::cout));
  return report(run_phase(phase, std::cout));
}

}  // namespace

// Catches what the ToolResult path does not carry, such as a failed allocation. Both handlers fall
// through to the shared return, so the process ends with a message and the status for bad input
// instead of being terminated.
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
