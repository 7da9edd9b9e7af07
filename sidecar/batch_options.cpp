/*
 * Turns a batch program's arguments into named values in two steps. read() splits them into name
 * and value pairs and reports the first problem as text, without printing. parse() calls it
 * without flags, checks the choices, prints any problem with a usage line and keeps the last value
 * of each name.
 */
#include "sidecar/batch_options.h"

#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace tamsel::batch_options {

namespace {

// "--min-score" becomes "MIN_SCORE". The name must have its leading "--", as two characters are
// cut off unseen.
std::string metavar(const std::string& name) {
  std::string v = text::upper(name.substr(2));
  std::replace(v.begin(), v.end(), '-', '_');
  return v;
}

void usage_error(const std::string& program, const std::vector<std::string>& names,
                 const std::string& what) {
  std::string usage = "usage: " + program;
  for (const auto& n : names) usage += " [" + n + " " + metavar(n) + "]";
  std::fprintf(stderr, "%s\n%s: error: %s\n", usage.c_str(), program.c_str(), what.c_str());
}

std::string quoted_list(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "'" : ", '") + v + "'";
  return out;
}

}  // namespace

std::optional<std::string> Options::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::variant<std::vector<Given>, std::string> read(const std::vector<std::string>& args,
                                                   const std::vector<std::string>& valued,
                                                   const std::vector<std::string>& flags) {
  auto known = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<Given> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b", and "--name=" gives an empty
    // value that still counts as given.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A flag written with "=" skips this branch and ends as an unrecognized argument.
    if (!value && known(flags, name)) {
      given.push_back({name, ""});
      continue;
    }
    if (!known(valued, name)) return "unrecognized arguments: " + args[i];
    if (!value) {
      // Only a leading "--" marks the next option, so "-5" is accepted as a value.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        return "argument " + name + ": expected one argument";
      }
      value = args[++i];
    }
    given.push_back({name, *value});
  }
  return given;
}

std::optional<Options> parse(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& names,
                             const std::map<std::string, std::vector<std::string>>& choices) {
  auto given = read(args, names);
  if (auto* problem = std::get_if<std::string>(&given)) {
    usage_error(program, names, *problem);
    return std::nullopt;
  }
  Options out;
  for (const auto& [name, value] : std::get<std::vector<Given>>(given)) {
    // Each occurrence is checked, so a bad value is an error even when a later one would replace
    // it.
    if (auto c = choices.find(name); c != choices.end() &&
                                     std::find(c->second.begin(), c->second.end(), value) ==
                                         c->second.end()) {
      usage_error(program, names,
                  "argument " + name + ": invalid choice: '" + value + "' (choose from " +
                      quoted_list(c->second) + ")");
      return std::nullopt;
    }
    out.values_[name] = value;
  }
  return out;
}

}  // namespace tamsel::batch_options
