/*
 * Prints plans on a single line, with each row as a bracketed list of all its words in hex,
 * including those after the return word.
 */
#include <ios>
#include <ostream>

#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

std::ostream& write_row(std::ostream& out, const Row& row) {
  // Saved and restored so that hex output does not leak into the caller's later prints.
  const auto flags = out.flags();
  out << std::hex << std::uppercase << '[';
  // The prefix is written by hand because showbase would give 0X in uppercase mode and none for
  // zero.
  for (std::size_t i = 0; i < row.size(); ++i) out << (i == 0 ? "0x" : ", 0x") << row[i];
  out << ']';
  out.flags(flags);
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Plan& plan) {
  out << "Plan { sender: ";
  write_row(out, plan.sender) << ", receiver: ";
  return write_row(out, plan.receiver) << " }";
}

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
  out << "MulticastPlan { sender: ";
  write_row(out, plan.sender) << ", receivers: [";
  for (std::size_t i = 0; i < plan.receivers.size(); ++i) write_row(out << (i == 0 ? "" : ", "), plan.receivers[i]);
  return out << "] }";
}

}  // namespace vexil_exchange
