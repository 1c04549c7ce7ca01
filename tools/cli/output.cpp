#include "cli/output.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vexil_exchange/phase/phase_file.hpp"

namespace vexil_exchange::tool {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Temporaries removed on SIGINT or SIGTERM. The handler may only call
// async-signal-safe functions, so the paths live in a fixed table of
// character arrays that is filled before each temporary is created and
// emptied once it has been renamed or removed. This is the one piece of
// process-wide state of the tool, and it exists only while files are written.

constexpr std::size_t kMaxTemporaries = 8;
std::array<std::array<char, PATH_MAX>, kMaxTemporaries> g_temporaries{};
volatile std::sig_atomic_t g_temporary_count = 0;

extern "C" void remove_temporaries_and_reraise(int signal_number) {
  for (std::sig_atomic_t i = 0; i < g_temporary_count; ++i) ::unlink(g_temporaries[static_cast<std::size_t>(i)].data());
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Installs the handler for its lifetime and restores the previous ones.
class InterruptCleanup {
 public:
  InterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_reraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_interrupt_);
    ::sigaction(SIGTERM, &action, &previous_terminate_);
  }
  ~InterruptCleanup() {
    g_temporary_count = 0;
    ::sigaction(SIGINT, &previous_interrupt_, nullptr);
    ::sigaction(SIGTERM, &previous_terminate_, nullptr);
  }
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // Records `path` before it is created; false when the table is full or
  // the path too long, which the caller reports.
  [[nodiscard]] static bool track(const std::string& path) {
    const auto count = static_cast<std::size_t>(g_temporary_count);
    if (count == kMaxTemporaries || path.size() >= PATH_MAX) return false;
    std::memcpy(g_temporaries[count].data(), path.c_str(), path.size() + 1);
    g_temporary_count = static_cast<std::sig_atomic_t>(count + 1);
    return true;
  }

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
};

// ---------------------------------------------------------------------------

std::unexpected<ToolError> io_error(const std::string& path, std::string_view what, int error_number) {
  return std::unexpected(
      ToolError{kExitLibraryError, path + ": " + std::string(what) + " (" + std::strerror(error_number) + ")"});
}

// One output as planned before anything is written.
struct Target {
  std::string path;      // as the user gave it
  std::string resolved;  // after following symlinks
  const std::string* text = nullptr;
  bool standard_output = false;
  bool write_through = false;  // exists and is not a regular file
  std::optional<struct stat> existing;
  std::string temporary;
};

// Follows symlinks (also dangling ones, whose target is then created), at
// most as deep as the system itself would.
ToolResult<fs::path> follow_symlinks(const std::string& path) {
  fs::path current = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    const fs::path link = fs::read_symlink(current, error);
    if (error) return io_error(path, "cannot follow the symlink", error.value());
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return io_error(path, "cannot follow the symlink", ELOOP);
}

ToolResult<Target> plan_target(const std::string& path, const std::string& text) {
  Target target;
  target.path = path;
  target.text = &text;
  if (path == kStandardStream) {
    target.standard_output = true;
    return target;
  }
  auto resolved = follow_symlinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  target.resolved = resolved->string();
  struct stat status {};
  if (::stat(target.resolved.c_str(), &status) == 0) {
    target.existing = status;
    if (S_ISDIR(status.st_mode)) return io_error(path, "cannot be written", EISDIR);
    target.write_through = !S_ISREG(status.st_mode);
    // A regular file with no write permission for anyone is refused even
    // where the user could override it, as the shell refuses it.
    if (!target.write_through && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return io_error(path, "cannot be written", EACCES);
    }
    // Fails where a shell redirection would. A special file is not opened
    // to find out: opening and closing a pipe would end its reader's input.
    if (::access(target.resolved.c_str(), W_OK) != 0) return io_error(path, "cannot be written", errno);
  } else if (errno != ENOENT) {
    return io_error(path, "cannot be written", errno);
  }
  if (!target.write_through) target.temporary = target.resolved + ".partial";
  return target;
}

bool same_target(const Target& a, const Target& b) {
  if (a.standard_output || b.standard_output) return a.standard_output && b.standard_output;
  if (a.existing && b.existing) return a.existing->st_dev == b.existing->st_dev && a.existing->st_ino == b.existing->st_ino;
  std::error_code ignored;
  return fs::weakly_canonical(a.resolved, ignored) == fs::weakly_canonical(b.resolved, ignored);
}

// Writes all of `text` to `fd`; false with errno set on failure.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ToolResult<void> write_through(const Target& target) {
  const int fd = ::open(target.resolved.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return io_error(target.path, "cannot be written", errno);
  const bool written = write_all(fd, *target.text);
  const int write_errno = errno;
  if (::close(fd) != 0 && written) return io_error(target.path, "write error", errno);
  if (!written) return io_error(target.path, "write error", write_errno);
  return {};
}

ToolResult<void> write_temporary(const Target& target) {
  if (!InterruptCleanup::track(target.temporary)) return io_error(target.path, "cannot be written", ENAMETOOLONG);
  const mode_t mode = target.existing ? (target.existing->st_mode & 07777) : 0666;
  const int fd = ::open(target.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return io_error(target.path, "cannot be written", errno);
  // The umask applies at creation; an existing target's mode is kept as it was.
  bool written = !target.existing || ::fchmod(fd, mode) == 0;
  written = written && write_all(fd, *target.text);
  const int write_errno = errno;
  if (::close(fd) != 0 && written) return io_error(target.path, "write error", errno);
  if (!written) return io_error(target.path, "write error", write_errno);
  return {};
}

}  // namespace

ToolResult<void> write_files(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<Target> targets;
  for (const auto& [path, text] : files) {
    auto target = plan_target(path, text);
    if (!target) return std::unexpected(target.error());
    for (const auto& earlier : targets) {
      if (same_target(earlier, *target)) {
        return bad_input(path + ": named for two outputs (as " + earlier.path + " and " + path + ")");
      }
    }
    targets.push_back(std::move(*target));
  }

  const InterruptCleanup cleanup;
  const auto discard = [&targets] {
    for (const auto& t : targets) {
      if (!t.temporary.empty()) ::unlink(t.temporary.c_str());
    }
  };
  for (const auto& target : targets) {
    if (target.temporary.empty()) continue;
    if (auto ok = write_temporary(target); !ok) {
      discard();
      return ok;
    }
  }
  // Straight-through writes come before any rename, so that their failure
  // leaves every regular target as it was.
  for (const auto& target : targets) {
    ToolResult<void> ok;
    if (target.standard_output) {
      std::cout << *target.text;
      ok = check_standard_output(std::cout);
    } else if (target.write_through) {
      ok = write_through(target);
    }
    if (!ok) {
      discard();
      return ok;
    }
  }
  for (const auto& target : targets) {
    if (target.temporary.empty()) continue;
    if (::rename(target.temporary.c_str(), target.resolved.c_str()) != 0) {
      const int error_number = errno;
      discard();
      return io_error(target.path, "cannot be written", error_number);
    }
  }
  return {};
}

ToolResult<void> check_standard_output(std::ostream& out) {
  errno = 0;
  out.flush();
  if (out) return {};
  const int error_number = errno == 0 ? EIO : errno;
  return io_error("standard output", "write error", error_number);
}

ToolResult<std::string> read_standard_input(std::istream& in) {
  if (&in == &std::cin) {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) == 0 && S_ISDIR(status.st_mode)) {
      return bad_input("standard input: is a directory");
    }
  }
  auto text = read_stream_text(in, "standard input");
  if (!text) return bad_input(text.error().message);
  return std::move(*text);
}

}  // namespace vexil_exchange::tool
