// The encoding of a tile schedule's program: cached in the schedule, resumed
// from the encoding made before its contents last changed.
#include <memory>
#include <optional>
#include <vector>
#ifdef VEXIL_EXCHANGE_CONSISTENCY_CHECKS
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#endif

#include "detail/schedule_encoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {
namespace {

#ifdef VEXIL_EXCHANGE_CONSISTENCY_CHECKS
// Prints the message and aborts rather than returning an error, so a disagreement between the two
// encodings stops the process before encoded() can cache the words.
[[noreturn]] void consistency_failure(const std::string& text) noexcept {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// An encoding resumed from a prefix must be exactly the encoding from
// scratch: the same words, or the same error.
void check_against_full_encoding(const TileProgramSchedule& schedule, const Result<EncodedSchedule>& incremental) {
  // Passing no prefix forces the build from scratch. Its other inputs are the ones encoded() used,
  // so a difference can come only from resuming.
  const auto full =
      build_scheduled_program(schedule.senders(), schedule.receive_events(), schedule.event_cycles(), std::nullopt);
  if (incremental && full) {
    if (!incremental->same_words(*full)) consistency_failure("assertion failed: incremental.same_words(full)");
    return;
  }
  // Two failures agree when their errors are equal. One success beside one failure, or two
  // different errors, falls through to the report below.
  if (!incremental && !full && incremental.error() == full.error()) return;
  std::ostringstream text;
  text << "assertion `left == right` failed: incremental and full encodings disagree\n  left: ";
  if (incremental) {
    text << "Ok(" << incremental->chunked_words().len() << " words)";
  } else {
    text << "Err(" << incremental.error() << ")";
  }
  text << "\n right: ";
  if (full) {
    text << "Ok(" << full->chunked_words().len() << " words)";
  } else {
    text << "Err(" << full.error() << ")";
  }
  consistency_failure(text.str());
}
#endif

}  // namespace

// Returns the held encoding, or builds one and stores it in the schedule. A failed build stores
// nothing, so the next call tries again.
Result<std::shared_ptr<const EncodedSchedule>> encoded(const TileProgramSchedule& schedule) {
  if (auto held = schedule.encoded_.get()) return held;
  std::optional<EncodingPrefix> prefix;
  if (schedule.encoding_prefix_) {
    // The earlier encoding travels with the dirty marks for senders and events, which tell the
    // builder what has changed since. With no earlier encoding the prefix stays empty and the
    // build starts from scratch.
    prefix = EncodingPrefix{schedule.encoding_prefix_, schedule.dirty_senders_, schedule.dirty_events_};
  }
  auto built = build_scheduled_program(schedule.senders(), schedule.receive_events(), schedule.event_cycles(), prefix);
#ifdef VEXIL_EXCHANGE_CONSISTENCY_CHECKS
  // Runs before the error return below, so a resumed build that fails is compared too. Without a
  // prefix the build was already a full one and there is nothing to compare.
  if (prefix) check_against_full_encoding(schedule, built);
#endif
  if (!built) return std::unexpected(built.error());
  return schedule.encoded_.fill(std::make_shared<const EncodedSchedule>(std::move(*built)));
}

// Gives the caller its own flat vector of words, reusing the cached encoding when there is one.
Result<std::vector<std::uint32_t>> finish(const TileProgramSchedule& schedule) {
  const auto encoding = encoded(schedule);
  if (!encoding) return std::unexpected(encoding.error());
  return (*encoding)->words();
}

}  // namespace vexil_exchange
