// The phase file reader: every rejected file gives one line naming the file,
// the transfer and the field; accepted files read back what the writer wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vexil_exchange/phase/phase_file.hpp"

namespace vexil_exchange {
namespace {

// A file of one transfer whose fields are `fields`, placed in a valid file.
std::string with_transfer(const std::string& fields) {
  return R"({"topology": "m420", "transfers": [)" + fields + "]}";
}
// A complete, valid transfer. Put in front of a bad one it pushes the error to index 1, and it
// gives the base switch cases a transfer 0 to refer to.
const std::string kGood = R"({"source": 0, "receivers": [1, 2], "words": 8, "send_address": "0x40000", )"
                          R"("receive_address": "0x60000"})";

// Each row holds one mistake, but many also leave out later fields. They still get the intended
// message because fields are checked in turn: source, receivers, words, paired, reserved, send
// address, receive address. Unknown and duplicate names are reported ahead of missing fields, so
// {"source": 0, "sources": 1} complains about "sources" and not about the absent receivers. A new
// row needs valid values for everything that is checked before its own mistake.
TEST(PhaseFile, RejectsEachBadFieldWithOneLineNamingFileTransferAndField) {
  const struct {
    const char* what;
    // Raw strings keep a backslash as two characters of JSON, so \n inside them is an escape for
    // the reader to decode. Rows that need a real line break use an ordinary literal or join one
    // in.
    std::string text;
    std::string message;
  } cases[] = {
      {"malformed JSON", R"({"topology": "m420", "transfers": [)" "\n" "{]}", "f.json: malformed JSON at line 2 (byte 38): expected a field name in double quotes, found ']'"},
      {"number beyond a double", R"({"topology": "m420", "transfers": [], "validation_budget": 1e999})",
       "f.json: validation_budget: expected an integer or a hex string such as \"0x50000\""},
      {"integer beyond 64 bits", R"({"topology": "m420", "transfers": [], "validation_budget": 18446744073709551616})",
       "f.json: validation_budget: out of range (largest 18446744073709551615): 18446744073709551616"},
      {"text after the document", R"({"topology": "m420", "transfers": []} x)",
       "f.json: malformed JSON at line 1 (byte 39): text after the end of the document"},
      {"text cut short", R"({"topology": "m4)", "f.json: malformed JSON at line 1 (byte 17): the text ends inside a string"},
      {"an unknown escape", R"({"topology": "m\q"})", "f.json: malformed JSON at line 1 (byte 17): an unknown escape \\q"},
      // A byte that would not print is named by its value: the message stays one line.
      {"a backslash before a line break", "{\"u\\\n", "f.json: malformed JSON at line 1 (byte 5): an unknown escape: a backslash before byte 0x0a"},
      {"top level not an object", "[]", "f.json: top level: expected an object"},
      {"unknown top-level field", R"({"topology": "m420", "transfers": [], "extra": 1})",
       "f.json: top level: unknown field \"extra\""},
      {"missing topology", R"({"transfers": []})", "f.json: topology: missing field"},
      {"unknown topology", R"({"topology": "m421", "transfers": []})",
       "f.json: topology: unknown topology (the one known is \"m420\")"},
      {"missing transfers", R"({"topology": "m420"})", "f.json: transfers: missing field"},
      {"transfers not an array", R"({"topology": "m420", "transfers": {}})",
       "f.json: transfers: expected an array of transfers"},
      {"budget negative", R"({"topology": "m420", "validation_budget": -1, "transfers": []})",
       "f.json: validation_budget: out of range (negative)"},
      {"overlap opt-out not a boolean", R"({"topology": "m420", "allow_memory_overlap": 1, "transfers": []})",
       "f.json: allow_memory_overlap: expected true or false"},
      {"transfer not an object", with_transfer("3"), "f.json: transfer 0 (line 1): expected an object"},
      {"unknown transfer field", with_transfer(R"({"source": 0, "sources": 1})"),
       "f.json: transfer 0 (line 1): unknown field \"sources\""},
      // Names and values echoed from the file keep their escapes: a newline
      // in them would split the one-line error (found by fuzzing).
      {"unknown field holding a newline", with_transfer(R"({"source": 0, "s\nd": 1})"),
       R"(f.json: transfer 0 (line 1): unknown field "s\nd")"},
      {"bad hex holding a newline", with_transfer(R"({"source": "0x\n1"})"),
       R"(f.json: transfer 0 (line 1): source: not a number: "0x\n1")"},
      {"duplicate field holding a newline", with_transfer(R"({"source": 0, "s\n": 1, "s\n": 2})"),
       R"(f.json: transfer 0 (line 1): duplicate field "s\n")"},
      {"missing source", with_transfer(R"({"receivers": [1]})"), "f.json: transfer 0 (line 1): source: missing field"},
      {"source past the board", with_transfer(R"({"source": 1472})"),
       "f.json: transfer 0 (line 1): source: out of range (largest 1471): 1472"},
      {"source as a float", with_transfer(R"({"source": 1.5})"),
       "f.json: transfer 0 (line 1): source: expected an integer or a hex string such as \"0x50000\""},
      {"source as a decimal string", with_transfer(R"({"source": "12"})"),
       "f.json: transfer 0 (line 1): source: expected an integer or a hex string such as \"0x50000\""},
      {"source as a boolean", with_transfer(R"({"source": true})"),
       "f.json: transfer 0 (line 1): source: expected an integer or a hex string such as \"0x50000\""},
      {"source as bad hex", with_transfer(R"({"source": "0x1g"})"),
       "f.json: transfer 0 (line 1): source: not a number: \"0x1g\""},
      {"receivers empty", with_transfer(R"({"source": 0, "receivers": []})"),
       "f.json: transfer 0 (line 1): receivers: must not be empty"},
      {"receivers not an array", with_transfer(R"({"source": 0, "receivers": 1})"),
       "f.json: transfer 0 (line 1): receivers: expected an array of tile numbers"},
      {"receiver past the board", with_transfer(R"({"source": 0, "receivers": [1, "0x5c0"]})"),
       "f.json: transfer 0 (line 1): receivers[1]: out of range (largest 0x5bf): \"0x5c0\""},
      {"words zero", with_transfer(R"({"source": 0, "receivers": [1], "words": 0})"),
       "f.json: transfer 0 (line 1): words: must be at least 1"},
      {"words past the limit", with_transfer(R"({"source": 0, "receivers": [1], "words": 4149})"),
       "f.json: transfer 0 (line 1): words: out of range (largest 4148): 4149"},
      {"paired not a boolean", with_transfer(R"({"source": 0, "receivers": [1], "words": 1, "paired": 1})"),
       "f.json: transfer 0 (line 1): paired: expected true or false"},
      {"reserved tile bad", with_transfer(R"({"source": 0, "receivers": [1], "words": 1, "reserved": [-3]})"),
       "f.json: transfer 0 (line 1): reserved[0]: out of range (negative)"},
      {"missing send address", with_transfer(R"({"source": 0, "receivers": [1], "words": 1})"),
       "f.json: transfer 0 (line 1): send_address: missing field"},
      {"send address past 32 bits",
       with_transfer(R"({"source": 0, "receivers": [1], "words": 1, "send_address": "0x100000000"})"),
       "f.json: transfer 0 (line 1): send_address: out of range (largest 0xffffffff): \"0x100000000\""},
      {"missing receive address", with_transfer(R"({"source": 0, "receivers": [1], "words": 1, "send_address": 0})"),
       "f.json: transfer 0 (line 1): receive_address: missing field"},
      {"both receive forms",
       with_transfer(R"({"source": 0, "receivers": [1], "words": 1, "send_address": 0, "receive_address": 0, )"
                     R"("receive_addresses": [0]})"),
       "f.json: transfer 0 (line 1): receive_addresses: give either receive_address or receive_addresses, not both"},
      {"second transfer named by its index", with_transfer(kGood + R"(, {"source": 0, "receivers": [1], "words": "x"})"),
       "f.json: transfer 1 (line 1): words: expected an integer or a hex string such as \"0x50000\""},
      {"receivers of the source alone", with_transfer(R"({"source": 9, "receivers": ["0x9"]})"),
       "f.json: transfer 0 (line 1): receivers: holds only the source \"0x9\" (a loopback names the source beside "
       "other receivers)"},
      {"a receiver named twice", with_transfer(R"({"source": 0, "receivers": [4, 5, 6, 5]})"),
       "f.json: transfer 0 (line 1): receivers[3]: 5 repeats receivers[1] (each receiver is named once)"},
      {"a receiver off the board", with_transfer(R"({"source": 0, "receivers": [4, 1472]})"),
       "f.json: transfer 0 (line 1): receivers[1]: out of range (largest 1471): 1472"},
      {"a transfer named by the line it starts on",
       "{\"topology\": \"m420\",\n \"transfers\": [\n" + kGood + ",\n\n  {\"source\": \"0x5c0\"}]}",
       "f.json: transfer 1 (line 5): source: out of range (largest 0x5bf): \"0x5c0\""},
      {"switch after a missing transfer",
       R"({"topology": "m420", "transfers": [)" + kGood +
           R"(], "base_switches": [{"after_transfer": 1, "tile": 0, "register": 1}]})",
       "f.json: base switch 0: after_transfer: out of range (largest 0): 1"},
      {"switch register past m15",
       R"({"topology": "m420", "transfers": [)" + kGood +
           R"(], "base_switches": [{"after_transfer": 0, "tile": 0, "register": 16}]})",
       "f.json: base switch 0: register: out of range (largest 15): 16"},
      {"switch with an unknown field",
       R"({"topology": "m420", "transfers": [)" + kGood +
           R"(], "base_switches": [{"after_transfer": 0, "tile": 0, "register": 1, "when": 3}]})",
       "f.json: base switch 0: unknown field \"when\""},
      {"field repeated in a transfer, named with its line",
       R"({"topology": "m420", "transfers": [)" + kGood + ",\n" +
           R"({"source": 0, "receivers": [1], "words": 8, "words": 9, "send_address": 0, "receive_address": 0}]})",
       "f.json: transfer 1 (line 2): duplicate field \"words\""},
      {"field repeated at the top level", R"({"topology": "m420", "transfers": [], "topology": "m420"})",
       "f.json: top level: duplicate field \"topology\""},
      {"field repeated in a base switch",
       R"({"topology": "m420", "transfers": [)" + kGood +
           R"(], "base_switches": [{"after_transfer": 0, "tile": 0, "tile": 1, "register": 1}]})",
       "f.json: base switch 0: duplicate field \"tile\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse_phase_file(c.text, "f.json");
    // Ends the test at the first text that is wrongly accepted, since there would be no error to
    // read.
    ASSERT_FALSE(parsed.has_value());
    // Broken JSON and well-formed JSON with bad values are the same kind; the other kinds used in
    // these tests are for text that could not be read at all.
    EXPECT_EQ(parsed.error().kind, PhaseFileErrorKind::Content);
    // The whole line is compared, so any change of wording in the reader has to be made here too.
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// Takes the largest accepted values, written in both forms: tile 0x5bf is 1471, words 4148, the
// send address 4294967295 is 0xFFFFFFFF, and register 0xf is 15. That send address is not a
// multiple of 4, yet it reads back, because the reader checks only the range and leaves the
// address rules to placement.
TEST(PhaseFile, ReadsIntegersAndHexStringsAndSpreadsASingleReceiveAddress) {
  const auto parsed = parse_phase_file(
      R"({"topology": "m420", "validation_budget": "0x10", "allow_memory_overlap": true, "transfers": [)"
      R"({"source": "0x5bf", "receivers": [1, 2], "words": 4148, "paired": false, "send_address": 4294967295, )"
      R"("receive_address": "0x60000"}], "base_switches": [{"after_transfer": 0, "tile": 3, "register": "0xf"}]})",
      "f.json");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  // Filled in by hand without a file name or transfer lines, and still expected to equal the
  // parsed phase, so equality must not depend on those two.
  PhaseFile want;
  want.validation_budget = 16;
  want.allow_memory_overlap = true;
  // The file gives one receive address for two receivers, so it must appear twice, once for each
  // receiver in order.
  want.transfers.push_back({1471, {1, 2}, 4148, false, std::nullopt, 0xFFFFFFFF, {0x60000, 0x60000}});
  want.base_switches.push_back({0, 3, 15});
  EXPECT_EQ(*parsed, want);
}

// The three transfers cover the forms a writer could lose: reserved tiles absent, empty and
// listed, and receive addresses that differ, repeat or stand alone. Tile 0 and send address 0 are
// included because a zero must be written out like any other value.
TEST(PhaseFile, WriterOutputReadsBackUnchanged) {
  PhaseFile phase;
  phase.validation_budget = 1000;
  phase.allow_memory_overlap = true;
  // The two addresses differ, so a single receive_address could not express this transfer; each
  // receiver's own address has to survive.
  phase.transfers.push_back({5, {6, 7}, 64, false, std::nullopt, 0x40000, {0x60000, 0x60100}});
  // The empty list has to come back as an empty list. Read back as absent, it would make this
  // paired transfer reserve tile 3, the partner of its source.
  phase.transfers.push_back({2, {8, 9}, 3, true, std::vector<std::uint16_t>{}, 0x40008, {0x60000, 0x60000}});
  phase.transfers.push_back({4, {0}, 1, false, std::vector<std::uint16_t>{1, 3}, 0, {4}});
  phase.base_switches.push_back({1, 2, 7});
  const auto text = phase_file_text(phase);
  const auto parsed = parse_phase_file(text, "w.json");
  // The written text is added to the failure message, because a parse error alone would not show
  // what the writer produced.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message << "\n" << text;
  EXPECT_EQ(*parsed, phase);
}

// Read, write, read: the bundled examples (written by the writer) come back
// byte for byte, and read back as the same phase.
TEST(PhaseFile, ExamplesReadWriteAndReadBackUnchanged) {
  for (const char* example : {"halo", "broadcast", "paired", "random-256"}) {
    SCOPED_TRACE(example);
    const std::string path = std::string(VEXIL_EXAMPLES_DIR) + "/" + example + ".json";
    std::ifstream in(path);
    std::ostringstream text;
    // The raw text is kept beside the parsed phase so that the writer's output can be compared
    // with the file itself, spacing and field order included.
    text << in.rdbuf();
    // The first read takes a path and the second, further down, takes a stream, so both ways in
    // are covered.
    const auto phase = read_phase_file(std::filesystem::path(path));
    ASSERT_TRUE(phase.has_value()) << phase.error().message;
    // The phase carries the path exactly as it was given, and that name is what later messages
    // start with.
    EXPECT_EQ(phase->name, path);
    const std::string written = phase_file_text(*phase);
    // An example edited by hand into another layout fails here even if it still describes the same
    // phase.
    EXPECT_EQ(written, text.str());
    std::istringstream stream(written);
    const auto again = read_phase_file(stream, "again.json");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, *phase);
    // Checked on its own in addition to the phase. The written text equals the file, so each
    // transfer must start on the same line in both.
    EXPECT_EQ(again->transfer_lines, phase->transfer_lines);
  }
}

// A file that is not there, or is a directory, cannot be read; either says so.
TEST(PhaseFile, AFileThatCannotBeReadSaysWhy) {
  // A missing file has its own kind, apart from other read failures, so a caller can tell the two
  // apart without looking at the text. The words in brackets are the system's usual ones for a
  // missing file.
  const auto absent = read_phase_file(std::filesystem::path(VEXIL_EXAMPLES_DIR) / "absent.json");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), (PhaseFileError{PhaseFileErrorKind::NotFound,
                                            std::string(VEXIL_EXAMPLES_DIR) +
                                                "/absent.json: cannot be read (No such file or directory)"}));
  // The directory exists, so this is Unreadable and not NotFound, and the message gives the reason
  // without any system text.
  const auto directory = read_phase_file(std::filesystem::path(VEXIL_EXAMPLES_DIR));
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(),
            (PhaseFileError{PhaseFileErrorKind::Unreadable, std::string(VEXIL_EXAMPLES_DIR) + ": is a directory"}));
}

// The text of a stream comes back byte for byte (line ends and a missing
// last newline included); a stream gone bad is Unreadable under its name.
TEST(PhaseFile, StreamTextIsReadWholeOrRefused) {
  // Holds a carriage return pair, a bare newline and no final newline, so any conversion of line
  // ends or added newline would show.
  const std::string text = "{\r\n  \"transfers\": []\n}";
  std::istringstream good(text);
  // Comparing the result with a plain string is true only if it holds a value and that value is
  // equal, so an error fails here too.
  EXPECT_EQ(read_stream_text(good, "good.json"), text);
  std::istringstream bad(text);
  // The text is still in the buffer; only the state of the stream is bad. The refusal must
  // therefore come from checking that state, not from finding nothing to read.
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(read_stream_text(bad, "bad.json"),
            PhaseFileResult<std::string>(
                std::unexpected(PhaseFileError{PhaseFileErrorKind::Unreadable, "bad.json: cannot be read"})));
}

// The list in the file replaces the default and does not add to it. Source 6 forms a pair with 7,
// so with nothing listed the result is 7; listing 9 gives 9 alone, and an empty list gives
// nothing. An ordinary transfer has no default.
TEST(PhaseFile, PairedTransfersReserveTheSourcePartnerUnlessTheFileSaysOtherwise) {
  const Topology topology = Topology::m420();
  const struct {
    const char* what;
    // Only the source, the paired flag and the reserved list differ in meaning here; the addresses
    // are all 0 and merely fill the structure.
    PhaseTransfer transfer;
    std::vector<std::uint16_t> want;
  } cases[] = {
      {"paired, default", {6, {2, 3}, 8, true, std::nullopt, 0, {0, 0}}, {7}},
      {"paired, listed", {6, {2, 3}, 8, true, std::vector<std::uint16_t>{9}, 0, {0, 0}}, {9}},
      {"paired, listed empty", {6, {2, 3}, 8, true, std::vector<std::uint16_t>{}, 0, {0, 0}}, {}},
      {"ordinary, default", {6, {2}, 8, false, std::nullopt, 0, {0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reserved = resolved_reserved_tiles(topology, c.transfer);
    // Must hold before the result is dereferenced on the next line.
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(*reserved, c.want);
  }
}

}  // namespace
}  // namespace vexil_exchange
