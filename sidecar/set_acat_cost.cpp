// set_acat_cost ACCOUNT_NUMBER OCC_SYMBOL FILL_PRICE: the maintenance command that sets the
// fill price of transferred-in (ACAT) rows; see sidecar/Team/set_acat_cost.h.
#include "sidecar/Team/set_acat_cost.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tamsel::set_acat_cost::run(args, std::cout, std::cerr);
}
