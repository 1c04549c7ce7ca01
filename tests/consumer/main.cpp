// Uses the installed library through its umbrella header.
#include <iostream>

#include <vexil_exchange/vexil_exchange.hpp>

int main() {
  const auto error = vexil_exchange::ExchangeError::tile(1472);
  std::cout << error << '\n';
  return vexil_exchange::to_string(error) == "Tile(1472)" ? 0 : 1;
}
