// Tamsel: the desktop program. Its page is linked in as the asset table the build packed.
#include <span>

#include "shell/src/startup.h"

extern "C" const unsigned char tamsel_page_assets[];
extern "C" const unsigned char tamsel_page_assets_end[];

int main() {
  tamsel::shell::run_app(std::span<const unsigned char>(tamsel_page_assets,
                                                        tamsel_page_assets_end));
}
