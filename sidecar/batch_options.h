// The command line of a screen's batch program: a few options that each take one value
// (`--name value` or `--name=value`), some limited to a set of choices. Anything else is a
// usage error printed on stderr, as a classic argument parser prints it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tamsel::batch_options {

// One option as given on a command line: its name and, for an option that takes one, its
// value ("" for a flag).
struct Given {
  std::string name;
  std::string value;
};

// Reads `args` (without the program name) in order, the one reader of every batch program's
// command line. Options in `valued` take one value, as the next argument or after "="
// (`--name=value`); a next argument that begins with "--" is the next option, not a value, so
// a value beginning with "--" is passed in the "=" form. Options in `flags` take none. Returns
// the options as given, or the error text: "unrecognized arguments: <argument>" (an unknown
// option, or a flag given a value) or "argument <name>: expected one argument".
std::variant<std::vector<Given>, std::string> read(const std::vector<std::string>& args,
                                                   const std::vector<std::string>& valued,
                                                   const std::vector<std::string>& flags = {});

class Options {
 public:
  // The value given last for `name`, or nullopt.
  std::optional<std::string> value(const std::string& name) const;

 private:
  friend std::optional<Options> parse(const std::string&, const std::vector<std::string>&,
                                      const std::vector<std::string>&,
                                      const std::map<std::string, std::vector<std::string>>&);
  std::map<std::string, std::string> values_;
};

// Reads `args` (without the program name). `names` are the options that take a value;
// `choices` limits some of them to fixed values. On an unknown argument, a missing value or
// a value outside its choices, prints "usage: <program> [<option> <VALUE>] ..." and
// "<program>: error: <what>" on stderr and returns nullopt (the caller exits with status 2).
std::optional<Options> parse(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& names,
                             const std::map<std::string, std::vector<std::string>>& choices);

}  // namespace tamsel::batch_options
