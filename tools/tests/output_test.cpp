// Output files: regular files replaced whole with their mode kept, special
// files written through, symlinks followed, read-only files and a path
// named twice refused before anything is written, and no temporary left
// behind by a failure or a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/output.hpp"

namespace vexil_exchange::tool {
namespace {

namespace fs = std::filesystem;

// Exercises write_files on real files in a directory per test, then reads the results back from
// disk to check contents, modes, file types and leftover ".partial" files. Fixture tests share
// only `dir`, which SetUp empties and creates before the body and TearDown removes after it.
// Existing outputs are seeded with old text first, so a check can tell a replaced file from an
// untouched one. The last test needs no directory and drives the standard stream helpers with
// string streams.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened inserts nothing here, so it reads as an empty string rather than
  // raising an error.
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Follows symlinks: a link gives the permissions of its target.
fs::perms permissions(const fs::path& path) { return fs::status(path).permissions(); }

// A fresh directory per test, removed afterwards.
struct OutputFiles : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep tests that run at the same time apart; remove_all then
    // clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("vexil-output-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The error_code overloads keep cleanup from throwing. Owner access is added back first,
    // because a directory without it could not be emptied.
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  // Looks only at direct entries of `dir`. The extension starts at the last dot, so
  // "large.json.partial" counts as a temporary.
  [[nodiscard]] bool no_temporaries() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".partial") return false;
    }
    return true;
  }
};

TEST_F(OutputFiles, RegularFilesAreReplacedWholeAndKeepTheirMode) {
  const fs::path kept = dir / "private.json";
  write_file(kept, "old");
  // Mode 0600 is narrower than a new file usually gets, so a replacement that did not carry the
  // old mode over would show.
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path fresh = dir / "fresh.svg";
  ASSERT_TRUE(write_files({{kept.string(), "new"}, {fresh.string(), "drawn"}}).has_value());
  EXPECT_EQ(read_file(kept), "new");
  EXPECT_EQ(permissions(kept), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(fresh), "drawn");
  EXPECT_TRUE(no_temporaries());
}

TEST_F(OutputFiles, SymlinksAreFollowedToTheirTarget) {
  const fs::path target = dir / "target.json";
  write_file(target, "old");
  const fs::path link = dir / "link.json";
  // The relative target resolves against the directory of the link, not the working directory of
  // the test.
  fs::create_symlink("target.json", link);
  // A dangling link creates its target.
  const fs::path dangling = dir / "dangling.json";
  fs::create_symlink("created.json", dangling);
  ASSERT_TRUE(write_files({{link.string(), "new"}, {dangling.string(), "made"}}).has_value());
  // is_symlink does not follow the link, so this fails if the output was renamed over the link
  // itself instead of its target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(dir / "created.json"), "made");
}

TEST_F(OutputFiles, AFifoIsWrittenThroughAndStaysAFifo) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, hence the second thread. read_file
  // returns once the writer closes, and `received` may be read only after the join.
  std::thread reader([&] { received = read_file(fifo); });
  const auto written = write_files({{fifo.string(), "through the pipe"}});
  if (!written) {
    // The reader still waits for a writer: open and close the pipe once so
    // that a failed write ends the test instead of hanging it.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // still joinable would terminate the process.
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(no_temporaries());
}

TEST_F(OutputFiles, AFullDeviceIsAWriteErrorAndStaysADevice) {
  const fs::path regular = dir / "regular.json";
  write_file(regular, "old");
  // /dev/full fails every write with ENOSPC, which gives a write failure without filling a real
  // disk.
  const auto written = write_files({{regular.string(), "new"}, {"/dev/full", "data"}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().status, 1);
  EXPECT_EQ(written.error().message, "/dev/full: write error (No space left on device)");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // The regular file is renamed into place only after every write worked.
  EXPECT_EQ(read_file(regular), "old");
  EXPECT_TRUE(no_temporaries());
}

TEST_F(OutputFiles, RefusesBeforeWritingAnything) {
  const fs::path read_only = dir / "read-only.json";
  write_file(read_only, "kept");
  // Renaming over a file needs write access to its directory, not to the file, so the refusal has
  // to come from a check of the file itself.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
  const fs::path original = dir / "original.json";
  write_file(original, "kept");
  fs::create_symlink("original.json", dir / "alias.json");
  // A hard link is the same file under a second path with no link to resolve, so comparing
  // resolved paths would not find this duplicate.
  fs::create_hard_link(original, dir / "hard.json");
  const fs::path untouched = dir / "untouched.json";

  // Status 2 goes with outputs that collide, 1 with a path that cannot be written. A collision
  // message starts with the later path and then lists both as given.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string message;
  } cases[] = {
      {"a read-only file",
       {{untouched.string(), "x"}, {read_only.string(), "x"}},
       1,
       read_only.string() + ": cannot be written (Permission denied)"},
      {"one path twice",
       {{untouched.string(), "x"}, {untouched.string(), "y"}},
       2,
       untouched.string() + ": named for two outputs (as " + untouched.string() + " and " + untouched.string() + ")"},
      {"a path and a symlink to it",
       {{original.string(), "x"}, {(dir / "alias.json").string(), "y"}},
       2,
       (dir / "alias.json").string() + ": named for two outputs (as " + original.string() + " and " +
           (dir / "alias.json").string() + ")"},
      {"two names of one file",
       {{(dir / "hard.json").string(), "x"}, {original.string(), "y"}},
       2,
       original.string() + ": named for two outputs (as " + (dir / "hard.json").string() + " and " +
           original.string() + ")"},
      {"standard output twice", {{"-", "x"}, {"-", "y"}}, 2, "-: named for two outputs (as - and -)"},
      {"a directory", {{dir.string(), "x"}}, 1, dir.string() + ": cannot be written (Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto written = write_files(c.files);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().status, c.status);
    EXPECT_EQ(written.error().message, c.message);
    // Listed first in two of the cases and never created by the setup, so its existence would mean
    // writing began before the refusal.
    EXPECT_FALSE(fs::exists(untouched));
    EXPECT_EQ(read_file(read_only), "kept");
    EXPECT_EQ(read_file(original), "kept");
    EXPECT_TRUE(no_temporaries());
  }
}

TEST_F(OutputFiles, DashIsStandardOutput) {
  ::testing::internal::CaptureStdout();
  const auto written = write_files({{"-", "to the terminal\n"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to the terminal\n");
  EXPECT_TRUE(written.has_value());
  EXPECT_FALSE(fs::exists("-"));
}

// A signal while the outputs are written removes the temporaries and still
// ends the process by that signal. The child writes a regular file, then
// blocks opening a FIFO that nobody reads, and is terminated there.
TEST_F(OutputFiles, ASignalWhileWritingLeavesNoTemporary) {
  const fs::path regular = dir / "large.json";
  write_file(regular, "old");
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has to leave through _exit: returning would run TearDown and any later tests in a
  // second process.
  if (child == 0) {
    const auto ignored = write_files({{regular.string(), std::string(1 << 20, 'x')}, {fifo.string(), "x"}});
    ::_exit(ignored ? 0 : 3);
  }
  const fs::path temporary = dir / "large.json.partial";
  // Waits at most 500 * 10 ms = 5 s. The full 1 << 20 bytes mean the temporary is written out, and
  // exists is tested first because file_size throws on a missing file.
  for (int i = 0; i < 500 && !(fs::exists(temporary) && fs::file_size(temporary) == (1U << 20)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(temporary));
  ::kill(child, SIGTERM);
  int status = 0;
  // Waiting for the child's end comes before the file checks, so its cleanup cannot still be
  // running when they look.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // True only if the signal itself ended the child; cleaning up and then exiting with a code would
  // fail here.
  EXPECT_TRUE(WIFSIGNALED(status));
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(read_file(regular), "old");
}

TEST(StandardStreams, ReadsStandardInputAndReportsAFailedStream) {
  std::istringstream in("0x40a00002 0x43a00000\n");
  const auto read = read_standard_input(in);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "0x40a00002 0x43a00000\n");

  std::ostringstream good;
  good << "listing";
  EXPECT_TRUE(check_standard_output(good).has_value());
  std::ostringstream failed;
  // The stream is failed by hand, without a failing system call, so only the start of the message
  // is checked below.
  failed.setstate(std::ios::badbit);
  const auto checked = check_standard_output(failed);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().status, 1);
  EXPECT_TRUE(checked.error().message.starts_with("standard output: write error")) << checked.error().message;
}

}  // namespace
}  // namespace vexil_exchange::tool
