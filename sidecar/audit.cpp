// audit --underlying SYMBOL [--account NUMBER_OR_LABEL] [--open]: the maintenance command
// that writes the fill-by-fill FIFO ledger of one underlying; see sidecar/Team/audit.h.
#include "sidecar/Team/audit.h"

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ::umask(077);  // reports are for the trader alone
  std::vector<std::string> args(argv + 1, argv + argc);
  return tamsel::audit::run(args, std::cout, std::cerr);
}
