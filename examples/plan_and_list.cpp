// Plans one multicast on the m420 board, binds its addresses and prints the
// disassembly listing of each row.
#include <cstdint>
#include <iostream>
#include <vector>

#include <vexil_exchange/vexil_exchange.hpp>

int main() {
  using namespace vexil_exchange;
  const Topology board = Topology::m420();

  // Tile 0 sends 64 words to tiles 1 and 2, at schedule offset 0.
  const std::vector<std::uint16_t> receivers{1, 2};
  Result<MulticastPlan> plan = board.multicast(0, receivers, 64, 0);
  if (!plan) {
    std::cerr << "planning failed: " << plan.error() << '\n';
    return 1;
  }
  // The data leaves the sender from 0x50000 and lands at 0x60000 on every receiver.
  if (auto sent = patch_sender_address(plan->sender, 0x50000); !sent) {
    std::cerr << "send address: " << sent.error() << '\n';
    return 1;
  }
  for (Row& row : plan->receivers) {
    if (auto received = patch_receiver_address(row, 0x60000); !received) {
      std::cerr << "receive address: " << received.error() << '\n';
      return 1;
    }
  }

  const auto list = [](const char* title, const Row& row) {
    const Result<PlanProgramDiagnostic> decoded = diagnose_plan_program(row, std::nullopt);
    if (!decoded) return false;
    std::cout << title << " (" << decoded->event_cycles << " cycles)\n" << print_listing(*decoded, row);
    return true;
  };
  bool listed = list("sender, tile 0", plan->sender);
  for (std::size_t r = 0; r < plan->receivers.size(); ++r) {
    listed = list(r == 0 ? "receiver, tile 1" : "receiver, tile 2", plan->receivers[r]) && listed;
  }
  return listed ? 0 : 1;
}
