// The stop of a broken Chunked precondition: its condition's text on
// standard error, then abort.
#include <cstdio>
#include <cstdlib>

#include "vexil_exchange/schedule/chunked.hpp"

namespace vexil_exchange::detail {
namespace {

// Returns string literals, so the failure path allocates nothing and the caller frees nothing.
const char* condition_text(ChunkedPrecondition broken) noexcept {
  switch (broken) {
    case ChunkedPrecondition::IndexInside:
      return "assertion failed: index < self.len";
    case ChunkedPrecondition::IndexAtMostEnd:
      return "assertion failed: index <= self.len";
    case ChunkedPrecondition::ShorterLength:
      return "assertion failed: len <= self.len";
    case ChunkedPrecondition::ChunkInside:
      return "assertion failed: chunk < self.chunks.len";
    case ChunkedPrecondition::RangeInside:
      return "assertion failed: range.start <= range.end && range.end <= self.len";
  }
  // Reached only by a value outside the cases above, so the caller still gets a printable string.
  return "assertion failed: a Chunked precondition";
}

}  // namespace

void chunked_precondition_failed(ChunkedPrecondition broken) noexcept {
  std::fputs(condition_text(broken), stderr);
  // fputs adds no newline of its own.
  std::fputc('\n', stderr);
  // Ends the process without unwinding, so no destructors run and control never returns to the
  // caller.
  std::abort();
}

}  // namespace vexil_exchange::detail
