// Request-body models: a declared list of fields that a JSON object body must satisfy. Every
// failing field is collected into one ValidationError (answered 422), in declaration order,
// with loc ["body", <field>] (and the index for a list item). Keys not declared are ignored.
// A list's items report at most kMaxItemIssues failures (the rest are not listed).
//
//   static const BodyModel kSetup({
//       {.name = "env", .type = FieldType::String, .required = false,
//        .default_value = "production", .check = one_of_env},
//       {.name = "client_id", .type = FieldType::String},
//   });
//   const nlohmann::json body = kSetup.validate(request);
#pragma once

#include "common/json_instances.h"
#include "sidecar/http/request.h"
#include "sidecar/http/validation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::http {

// A field check run after the type check, on non-null values only: it may rewrite the value
// (strip, upper-case) and returns a message for a failure, answered as a "value_error" whose
// msg is "Value error, <message>" and whose input is the value as sent.
using FieldCheck = std::function<std::optional<std::string>(nlohmann::json& value)>;

struct Field {
  std::string name;
  FieldType type = FieldType::Any;
  bool required = true;                   // absent -> "missing" (input: the whole body)
  nlohmann::json default_value = nullptr;  // used as is when absent and not required
  bool nullable = false;                  // null accepted (and then left unchecked)
  FieldType items = FieldType::Any;       // element type when type is List
  FieldCheck check = nullptr;             // optional
  // A credential: its value is never echoed by a 422 (neither as the field's own input nor
  // inside the whole body that a "missing" item carries); "[hidden]" stands in for it.
  bool secret = false;
};

inline constexpr std::size_t kMaxItemIssues = 20;

class BodyModel {
 public:
  explicit BodyModel(std::vector<Field> fields);

  // The request's body (Request::json_body) validated: an object holding every declared
  // field (coerced values; defaults for the absent optional ones). A missing body gives
  // "missing" at ["body"]; a body that is not an object gives "model_attributes_type" at
  // ["body"]; invalid JSON gives "json_invalid".
  nlohmann::json validate(const Request& request) const;

  // As validate(), but an absent (empty) body is allowed and gives nullopt; a body of "null"
  // is not an object (422).
  std::optional<nlohmann::json> validate_optional(const Request& request) const;

  // The same rules applied to an already parsed body (null counts as missing).
  nlohmann::json validate_value(const nlohmann::json& body) const;

 private:
  bool has_secret() const;
  nlohmann::ordered_json hidden(const nlohmann::json& body) const;

  std::vector<Field> fields_;
};

}  // namespace tamsel::http
