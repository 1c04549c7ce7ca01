/*
 * Turns an exchange error into text by switching on its kind and adding the payload that kind
 * carries, such as a tile number or a byte address. The stream operator prints that same string,
 * so logs and string comparisons agree.
 */
#include "vexil_exchange/error.hpp"

#include <ostream>
#include <string>

namespace vexil_exchange {

std::string to_string(const ExchangeError& error) {
  using enum ExchangeErrorKind;
  switch (error.kind()) {
    case ValidationBudgetExceeded:
      return "ValidationBudgetExceeded";
    case Tile:
      return "Tile(" + std::to_string(error.tile_number()) + ")";
    case DuplicateTile:
      return "DuplicateTile";
    case Count:
      return "Count(" + std::to_string(error.word_count()) + ")";
    case ReceiverSet:
      return "ReceiverSet";
    case Schedule: {
      std::string out = "Schedule(\"";
      for (char c : error.message()) {
        // Escapes quotes and backslashes so the quoted message stays unambiguous: a"b comes out as
        // a\"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\")";
    }
    case PlanOffsetRange:
      return "PlanOffsetRange { cycles: " + std::to_string(error.cycles()) +
             ", maximum: " + std::to_string(error.maximum()) + " }";
    case Address:
      return "Address(" + std::to_string(error.byte_address()) + ")";
    case HostPacket:
      return "HostPacket";
  }
  // Reached when the kind matches none of the cases above.
  return "ExchangeError(?)";
}

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  return out << to_string(error);
}

}  // namespace vexil_exchange
