// Fatal errors of the desktop program. A fatal error is written to tamsel.log as one entry
// "PANIC: panicked at <file>:<line>: <message>" and ends the process with status 101;
// nothing is printed for it.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace tamsel::shell {

inline constexpr int kFatalExitStatus = 101;

// Makes every uncaught exception, on any thread, a fatal error as above (replacing the
// default report on standard error). Installed first thing at start-up.
void install_panic_hook();

// "panicked at shell/src/startup.cpp:42: <message>": where the error was raised, and what.
std::string panic_description(std::string_view message, const std::source_location& where);

// Logs the fatal error (through the hook's format) and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace tamsel::shell
