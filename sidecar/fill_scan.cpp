// fill_scan [--account LABEL_OR_NUMBER] [--save]: the maintenance command that lists option
// closes without open contracts; see sidecar/Team/fill_scan.h.
#include "sidecar/Team/fill_scan.h"

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ::umask(077);  // reports are for the trader alone
  std::vector<std::string> args(argv + 1, argv + argc);
  return tamsel::fill_scan::run(args, std::cout, std::cerr);
}
