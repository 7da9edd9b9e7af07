// Validation failures answered 422 with the standard body
//   {"detail": [{"type": .., "loc": [..], "msg": .., "input": .., "ctx": ..}, ...]}
// and the lax coercions behind typed path, query and body values (a numeric text is an int,
// 3.0 is an int, "yes" is a bool, but 3 is not a string).
#pragma once

#include "common/json_instances.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {

// One failing item. loc is a JSON array such as ["body", "symbol"] or ["query", "limit"];
// input is the value as received (the answer shortens a long one, see detail()); ctx is
// written only when it is not null.
struct ValidationIssue {
  std::string type;
  nlohmann::ordered_json loc;
  std::string msg;
  nlohmann::ordered_json input;
  nlohmann::ordered_json ctx;
};

// Thrown by the typed readers and the body models; the server answers 422 with every issue,
// in order.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::vector<ValidationIssue> issues);

  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }

  // The "detail" list of the 422 body. An input whose JSON text is longer than
  // kMaxEchoedInputBytes is answered as that text cut to the limit (at a character boundary)
  // followed by "...", so a huge body never comes back whole.
  nlohmann::ordered_json detail() const;

 private:
  std::vector<ValidationIssue> issues_;
};

// "Field required" at loc; input is what the model was given (the whole body for a field).
ValidationIssue missing_issue(nlohmann::ordered_json loc, nlohmann::ordered_json input);

// A failed custom check: type "value_error", msg "Value error, <message>".
ValidationIssue value_error_issue(nlohmann::ordered_json loc, const std::string& message,
                                  nlohmann::ordered_json input);

inline constexpr std::size_t kMaxEchoedInputBytes = 256;

enum class FieldType { String, Int, Float, Bool, List, Object, Any };

// Why a value does not fit its type: the item's type and msg (loc and input are the
// caller's).
struct TypeFailure {
  std::string type;
  std::string msg;
};

// Checks value against type in lax mode and rewrites it to the canonical form (a JSON
// integer for Int, a number for Float, a boolean for Bool). Returns the failure, or nullopt
// when the value fits. null fits only Any; callers handle nullable fields before this.
//   Int:    integers; floats without a fractional part; bools; numeric text ("  7", "+3",
//           "7.00"); anything else fails (int_type, int_parsing, int_from_float).
//   Float:  numbers, bools, numeric text ("1e3", ".5", "inf"); else float_type/float_parsing.
//   Bool:   true/false; 0/1 (also 0.0/1.0); the texts 0 off f false n no / 1 on t true y yes
//           in any case; else bool_type/bool_parsing.
//   String: strings only (string_type). List: arrays (list_type). Object: objects
//           (dict_type). Any: everything.
std::optional<TypeFailure> coerce(FieldType type, nlohmann::json& value);

// The text rules of coerce() on their own, for path and query values.
std::optional<long long> lax_int_from_text(std::string_view text);
std::optional<double> lax_float_from_text(std::string_view text);
std::optional<bool> lax_bool_from_text(std::string_view text);

}  // namespace tamsel::http
