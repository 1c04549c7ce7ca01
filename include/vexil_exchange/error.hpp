// ExchangeError: the library's one error type, and the Result alias every
// fallible operation returns.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vexil_exchange {

// The variants of ExchangeError, with their codes in declaration order.
enum class ExchangeErrorKind : std::uint8_t {
  // Tile, Count, PlanOffsetRange and Address carry numbers, and Schedule carries a message.
  // ValidationBudgetExceeded, DuplicateTile, ReceiverSet and HostPacket carry nothing, so two
  // errors of one of those kinds compare equal.
  ValidationBudgetExceeded = 0,
  Tile = 1,
  DuplicateTile = 2,
  Count = 3,
  ReceiverSet = 4,
  Schedule = 5,
  PlanOffsetRange = 6,
  Address = 7,
  HostPacket = 8,
};

// The fixed texts of Schedule errors, each named by a code: code compares
// codes, and the text is what the error renders. kScheduleMessageTexts is
// the one table of texts, indexed by code.
enum class ScheduleMessage : std::uint8_t {
  // Each value doubles as an index into kScheduleMessageTexts, so the codes run from 0 without
  // gaps, and a code's position here must match its text's position there. Inserting or moving an
  // enumerator means moving its text as well; otherwise every code in between renders a
  // neighbour's text.
  SendpicCount = 0,
  SendpicpPicControl = 1,
  SendpicpXpicControl = 2,
  SendpicpEventTime = 3,
  SendpicpInstructionAlignment = 4,
  SendpicpOperand = 5,
  SendpicpOutgoingGroup = 6,
  SendpicpPrecedesInitialOutgoingSend = 7,
  SendpicpPrecedesOutgoingSource = 8,
  SendpicpSourceOverflow = 9,
  PicDelayAdvanceOverflow = 10,
  XpicDelayAdvanceOverflow = 11,
  AddImmediateOperand = 12,
  AddRegisterOperand = 13,
  AndOperand = 14,
  BaseControlCollisionOverflow = 15,
  BaseSwitchHorizonOverflow = 16,
  BaseSwitchInsideSend = 17,
  BaseSwitchOrder = 18,
  BaseSwitchTransferIndex = 19,
  BaseWriteOverlapsReceiveControl = 20,
  BranchRegister = 21,
  BrzOperand = 22,
  CallOperand = 23,
  DelayAdvanceOverflow = 24,
  DiagnosticEventHorizonOverflow = 25,
  DiagnosticRowAddressOverflow = 26,
  DiagnosticRowLengthOverflow = 27,
  EmptySendpicpInterval = 28,
  EmptyReceiveControlContinuation = 29,
  EncodedIncomingControlMismatch = 30,
  EncodedOutgoingBaseMismatch = 31,
  EncodedSenderIntervalMismatch = 32,
  EncodedTileHorizonMismatch = 33,
  FirstScheduledEventIsNotADelay = 34,
  HostTargetOperationReturn = 35,
  IncompatibleSimultaneousReceiveControls = 36,
  IncompleteOrdinaryReceiveMux = 37,
  IncompletePairedReceiveFormat = 38,
  InitialSendSize = 39,
  Ld32Operand = 40,
  LocalHostOperationPrefix = 41,
  LocalHostOperationReturn = 42,
  MulticastReceiveCycle = 43,
  MulticastStartCycle = 44,
  MultipleInitialSends = 45,
  MultiplePairedFormatEnds = 46,
  MultiplePairedFormatStarts = 47,
  MultipleReceivePointers = 48,
  MultipleReceiveSources = 49,
  MultipleReceiveTeardowns = 50,
  OverlappingOutgoingMessages = 51,
  OverlappingReceiveStreams = 52,
  PairedReceiveCoincidentControls = 53,
  PairedReceiveFormatValue = 54,
  PairedReceiveHorizonOverflow = 55,
  PairedReceiveRowCapacity = 56,
  PairedSourceTiming = 57,
  PlanDelayOrder = 58,
  PlanEventHorizonOverflow = 59,
  PlanOffsetEntry = 60,
  PlanOffsetReturn = 61,
  PointReceiverPatchIndex = 62,
  PreparedTransferReceivers = 63,
  PreparedTransferSource = 64,
  PreparedTransferWordCount = 65,
  PutSourceRegister = 66,
  ReceiveAddressCount = 67,
  ReceiveAddressOverflow = 68,
  ReceiveControlAtPhaseEntry = 69,
  ReceiveControlIssueInterval = 70,
  ReceiveControlOrder = 71,
  ReceiveEventHorizonOverflow = 72,
  ReceiveEventOrder = 73,
  ReceiveOffsetOverflow = 74,
  ReceivePayloadTimingOverflow = 75,
  ReceivePointerEvent = 76,
  ReceiveRowEntry = 77,
  ReceiveRowReturn = 78,
  ReceiveRowBaseWrite = 79,
  ReceiveSourceTiming = 80,
  ReceiveSourceTimingOverflow = 81,
  ReceiveTimedEvent = 82,
  ReceiverRowCount = 83,
  ScheduledOffsetTruncatesASend = 84,
  SendControl = 85,
  SendControlAtPhaseEntry = 86,
  SendControlBeyondPayload = 87,
  SendControlOrder = 88,
  SendCrossesOutgoingBaseTransition = 89,
  SendInstructionOperand = 90,
  SendOffsetOverflow = 91,
  SenderDelay = 92,
  SenderEventHorizonOverflow = 93,
  SenderPayload = 94,
  SenderPayloadHorizon = 95,
  SenderPayloadOverflow = 96,
  SenderRowEntry = 97,
  SenderRowReturn = 98,
  SetziOperand = 99,
  ShiftLeftOperand = 100,
  St32Operand = 101,
  TruncatedSendpicpPayload = 102,
  UnencodableInitialSendControl = 103,
  UnexpectedEncodedOutgoingInterval = 104,
  UnknownEncodedExchangeInstruction = 105,
  ZeroEventAdvance = 106,
  SimulationCycleOverflow = 107,
  RegionPastTileMemoryEnd = 108,
  OverlappingReceiveRegions = 109,
  ReceiveRegionOverlapsSendRegion = 110,
  TouchedTileUnencodable = 111,
  // The highest code, 112, is one less than the table's size of 113. A code added after it needs a
  // text at the end of the table and a larger array size.
  BaseSwitchWithoutSend = 112,
};

// The size is written out, so an extra text does not compile, but a missing one does: the
// remaining elements become empty views. Texts must also stay distinct, because
// find_schedule_message stops at the first match and a repeated text would map back to the lower
// code alone.
inline constexpr std::array<std::string_view, 113> kScheduleMessageTexts = {
    "SENDPIC count",
    "SENDPICP PIC control",
    "SENDPICP XPIC control",
    "SENDPICP event time",
    "SENDPICP instruction alignment",
    "SENDPICP operand",
    "SENDPICP outgoing group",
    "SENDPICP precedes initial outgoing SEND",
    "SENDPICP precedes outgoing source",
    "SENDPICP source overflow",
    "PIC delay advance overflow",
    "XPIC delay advance overflow",
    "add immediate operand",
    "add register operand",
    "and operand",
    "base control collision overflow",
    "base switch horizon overflow",
    "base switch inside send",
    "base switch order",
    "base switch transfer index",
    "base write overlaps receive control",
    "branch register",
    "brz operand",
    "call operand",
    "delay advance overflow",
    "diagnostic event horizon overflow",
    "diagnostic row address overflow",
    "diagnostic row length overflow",
    "empty SENDPICP interval",
    "empty receive-control continuation",
    "encoded incoming-control mismatch",
    "encoded outgoing base mismatch",
    "encoded sender interval mismatch",
    "encoded tile horizon mismatch",
    "first scheduled event is not a delay",
    "host target operation return",
    "incompatible simultaneous receive controls",
    "incomplete ordinary receive mux",
    "incomplete paired receive format",
    "initial send size",
    "ld32 operand",
    "local host operation prefix",
    "local host operation return",
    "multicast receive cycle",
    "multicast start cycle",
    "multiple initial sends",
    "multiple paired format ends",
    "multiple paired format starts",
    "multiple receive pointers",
    "multiple receive sources",
    "multiple receive teardowns",
    "overlapping outgoing messages",
    "overlapping receive streams",
    "paired receive coincident controls",
    "paired receive format value",
    "paired receive horizon overflow",
    "paired receive row capacity",
    "paired source timing",
    "plan delay order",
    "plan event horizon overflow",
    "plan offset entry",
    "plan offset return",
    "point receiver patch index",
    "prepared transfer receivers",
    "prepared transfer source",
    "prepared transfer word count",
    "put source register",
    "receive address count",
    "receive address overflow",
    "receive control at phase entry",
    "receive control issue interval",
    "receive control order",
    "receive event horizon overflow",
    "receive event order",
    "receive offset overflow",
    "receive payload timing overflow",
    "receive pointer event",
    "receive row entry",
    "receive row return",
    "receive row base write",
    "receive source timing",
    "receive source timing overflow",
    "receive timed event",
    "receiver row count",
    "scheduled offset truncates a send",
    "send control",
    "send control at phase entry",
    "send control beyond payload",
    "send control order",
    "send crosses outgoing base transition",
    "send instruction operand",
    "send offset overflow",
    "sender delay",
    "sender event horizon overflow",
    "sender payload",
    "sender payload horizon",
    "sender payload overflow",
    "sender row entry",
    "sender row return",
    "setzi operand",
    "shift-left operand",
    "st32 operand",
    "truncated SENDPICP payload",
    "unencodable initial send control",
    "unexpected encoded outgoing interval",
    "unknown encoded exchange instruction",
    "zero event advance",
    "simulation cycle overflow",
    "region past tile memory end",
    "overlapping receive regions",
    "receive region overlaps send region",
    "touched tile unencodable",
    "base switch without send",
};

// The text of `message`.
[[nodiscard]] constexpr std::string_view schedule_message_text(ScheduleMessage message) noexcept {
  // The index is not range checked. `message` must be one of the enumerators, 0 to 112; a number
  // outside that range cast to the enum would read past the array.
  return kScheduleMessageTexts[static_cast<std::size_t>(message)];
}

// The code whose text is `text`, or nothing for a text outside the table.
[[nodiscard]] constexpr std::optional<ScheduleMessage> find_schedule_message(std::string_view text) noexcept {
  // A linear scan over the table. The loop index is itself the code, which is why the cast below
  // yields a declared enumerator for each index from 0 to 112.
  for (std::size_t i = 0; i < kScheduleMessageTexts.size(); ++i) {
    // The whole text must match, including case. "setzi operand" stops at index 99 and gives
    // SetziOperand, while "send control" gives index 85 and is not confused with "send control
    // order" at 88.
    if (kScheduleMessageTexts[i] == text) return static_cast<ScheduleMessage>(i);
  }
  // An unknown text is an ordinary outcome here: ExchangeError::schedule takes it as the sign to
  // keep the caller's text without a code.
  return std::nullopt;
}

// A tagged value: the kind and the payload of that kind. Two errors are equal
// when their kinds and payloads are equal. Schedule messages are fixed texts
// with static storage (string literals); the error only refers to them.
class ExchangeError {
 public:
  // The constructor is private, so errors are made through these factories. Each one fills just
  // the fields its kind uses and leaves the rest at their defaults, which operator== relies on
  // when it compares every field whatever the kind.
  [[nodiscard]] static constexpr ExchangeError validation_budget_exceeded() noexcept {
    return ExchangeError{ExchangeErrorKind::ValidationBudgetExceeded};
  }
  [[nodiscard]] static constexpr ExchangeError tile(std::uint16_t tile) noexcept {
    ExchangeError e{ExchangeErrorKind::Tile};
    // The 16-bit tile is widened into the shared 32-bit slot, so tile_number() can narrow it back
    // without loss.
    e.first_ = tile;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError duplicate_tile() noexcept {
    return ExchangeError{ExchangeErrorKind::DuplicateTile};
  }
  [[nodiscard]] static constexpr ExchangeError count(std::uint32_t count) noexcept {
    ExchangeError e{ExchangeErrorKind::Count};
    e.first_ = count;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError receiver_set() noexcept {
    return ExchangeError{ExchangeErrorKind::ReceiverSet};
  }
  // Stores the text next to the code, so message() works the same for errors with and without a
  // code. The text comes from the static table, so these errors have no lifetime condition.
  [[nodiscard]] static constexpr ExchangeError schedule(ScheduleMessage message) noexcept {
    ExchangeError e{ExchangeErrorKind::Schedule};
    e.code_ = message;
    e.message_ = schedule_message_text(message);
    return e;
  }
  // The error of the table text `message`. A text outside the table keeps
  // no code and compares by text; it must outlive every copy of the error
  // (pass a string literal).
  [[nodiscard]] static constexpr ExchangeError schedule(std::string_view message) noexcept {
    // Turning a known text into its code first makes both overloads agree: schedule("setzi
    // operand") equals schedule(ScheduleMessage::SetziOperand). The caller's view is dropped on
    // this path and replaced by the table's own text, so its lifetime matters just for unknown
    // texts.
    if (const auto code = find_schedule_message(message)) return schedule(*code);
    ExchangeError e{ExchangeErrorKind::Schedule};
    // code_ stays empty here, which makes operator== fall back to comparing texts. Only the view
    // is stored, not the characters.
    e.message_ = message;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError plan_offset_range(std::uint32_t cycles,
                                                                 std::uint32_t maximum) noexcept {
    ExchangeError e{ExchangeErrorKind::PlanOffsetRange};
    // The order matters: the offending cycles go in the first slot and the limit in the second,
    // matching cycles() and maximum().
    e.first_ = cycles;
    e.second_ = maximum;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError address(std::uint32_t byte_address) noexcept {
    ExchangeError e{ExchangeErrorKind::Address};
    e.first_ = byte_address;
    return e;
  }
  [[nodiscard]] static constexpr ExchangeError host_packet() noexcept {
    return ExchangeError{ExchangeErrorKind::HostPacket};
  }

  [[nodiscard]] constexpr ExchangeErrorKind kind() const noexcept { return kind_; }
  // Payload accessors; each is meaningful only for the kinds named.
  [[nodiscard]] constexpr std::uint16_t tile_number() const noexcept {  // Tile
    // The kind is not checked. On a Count error of 65537 this would return 1, the low 16 bits of
    // the shared slot, so test kind() first.
    return static_cast<std::uint16_t>(first_);
  }
  // Reads the same slot as cycles() and byte_address(); the kind alone tells which meaning the
  // number has.
  [[nodiscard]] constexpr std::uint32_t word_count() const noexcept { return first_; }  // Count
  // Empty for kinds other than Schedule, since their factories leave the view at its default.
  [[nodiscard]] constexpr std::string_view message() const noexcept { return message_; }  // Schedule
  // Schedule: the message's code; nothing for a text outside the table.
  [[nodiscard]] constexpr std::optional<ScheduleMessage> schedule_message() const noexcept { return code_; }
  [[nodiscard]] constexpr std::uint32_t cycles() const noexcept { return first_; }  // PlanOffsetRange
  [[nodiscard]] constexpr std::uint32_t maximum() const noexcept { return second_; }  // PlanOffsetRange
  [[nodiscard]] constexpr std::uint32_t byte_address() const noexcept { return first_; }  // Address

  friend constexpr bool operator==(const ExchangeError& a, const ExchangeError& b) noexcept {
    // Comparing all fields works for every kind because unused ones hold their defaults. An error
    // with a code and one without differ here already, as an empty optional is unequal to a filled
    // one.
    if (a.kind_ != b.kind_ || a.first_ != b.first_ || a.second_ != b.second_ || a.code_ != b.code_) return false;
    // Equal codes imply equal table texts, so the characters are compared just when neither side
    // has a code. For kinds other than Schedule both views are empty and compare equal.
    return a.code_.has_value() || a.message_ == b.message_;
  }

 private:
  constexpr explicit ExchangeError(ExchangeErrorKind kind) noexcept : kind_(kind) {}

  // Has no default, so the constructor must be given a kind.
  ExchangeErrorKind kind_;
  // Shared by the numeric kinds: the tile, the word count, the requested cycles or the byte
  // address.
  std::uint32_t first_ = 0;
  // Used by PlanOffsetRange alone, for the maximum; 0 otherwise.
  std::uint32_t second_ = 0;
  std::optional<ScheduleMessage> code_;
  // A non-owning view, which keeps copies of the error cheap and free of allocation. In exchange,
  // a text outside the table must stay alive as long as any copy does.
  std::string_view message_;
};

// Result<void> serves operations that have nothing to return but can still fail.
template <class T>
using Result = std::expected<T, ExchangeError>;

// The unexpected value of a Schedule error, for
// `return schedule_error(ScheduleMessage::SetziOperand)`.
[[nodiscard]] constexpr std::unexpected<ExchangeError> schedule_error(ScheduleMessage message) noexcept {
  // std::unexpected converts to a Result of any value type, so the same return statement fits
  // functions with different results.
  return std::unexpected(ExchangeError::schedule(message));
}
// The same for a table text.
[[nodiscard]] constexpr std::unexpected<ExchangeError> schedule_error(std::string_view message) noexcept {
  // Passes through the table lookup, so a table text yields the same error as its code. A scoped
  // enum does not convert to a string view, so the two overloads cannot be ambiguous.
  return std::unexpected(ExchangeError::schedule(message));
}

// Structural debug form: `Tile(1472)`, `Schedule("setzi operand")`,
// `PlanOffsetRange { cycles: 1, maximum: 0 }`.
[[nodiscard]] std::string to_string(const ExchangeError& error);
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

}  // namespace vexil_exchange
