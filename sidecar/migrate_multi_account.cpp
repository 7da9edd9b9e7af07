// migrate_multi_account: brings a single-account desk.db up to the multi-account layout, or
// with --relabel refreshes account labels from ACCOUNT_LABEL_<number>.
#include "sidecar/Team/migrate_multi_account.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Adds the account columns and the accounts table to a single-account desk.db"};
  tamsel::migrate_multi_account::Options options;
  app.add_flag("--relabel", options.relabel, "refresh labels from ACCOUNT_LABEL_<number>");
  CLI11_PARSE(app, argc, argv);
  return tamsel::migrate_multi_account::run(options, std::cout, std::cerr);
}
