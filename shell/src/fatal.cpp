#include "shell/src/fatal.h"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "shell/src/log.h"

namespace tamsel::shell {

namespace {

// Source paths are absolute in the build; keep the part from the program's own folder on.
std::string_view short_file(std::string_view file) {
  auto at = file.rfind("/shell/");
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

void log_panic(std::string_view description) {
  append_log("tamsel.log", fmt::format("PANIC: {}", description));
}

[[noreturn]] void on_terminate() {
  std::string what = "uncaught exception of unknown type";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an active exception";
  }
  log_panic(fmt::format("panicked at an uncaught exception: {}", what));
  // The program's state is unknown here: end it without running any more of its code.
  std::_Exit(kFatalExitStatus);
}

}  // namespace

void install_panic_hook() { std::set_terminate(on_terminate); }

std::string panic_description(std::string_view message, const std::source_location& where) {
  return fmt::format("panicked at {}:{}: {}", short_file(where.file_name()), where.line(),
                     message);
}

void fatal(std::string_view message, std::source_location where) {
  log_panic(panic_description(message, where));
  std::exit(kFatalExitStatus);
}

}  // namespace tamsel::shell
