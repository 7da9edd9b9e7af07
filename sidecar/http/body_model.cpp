/*
 * Checks a JSON request body against a declared list of fields and builds a new object from it.
 * The public methods meet in validate_value, which walks the fields in declaration order, fills in
 * defaults or reports missing keys, and passes present values through type coercion, list items
 * and the field's own check. Each step adds to one shared issue list, thrown as a whole at the
 * end, so one failing field does not hide the next.
 */
#include "sidecar/http/body_model.h"

#include <utility>

namespace tamsel::http {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json body_loc(const std::string& field) { return ordered_json{"body", field}; }

// Type-checks one list's items in place, adding one issue per failing item.
void check_items(const Field& field, json& list, std::vector<ValidationIssue>& issues) {
  if (field.items == FieldType::Any) return;
  std::size_t failures = 0;
  // The cap counts failures, not items: a list of 1000 bad items stops after the first 20, while
  // 1000 good ones are all coerced.
  for (std::size_t i = 0; i < list.size() && failures < kMaxItemIssues; ++i) {
    // Copied first because coerce works on the element in place; the issue has to show it as sent.
    const json original = list[i];
    if (const auto failure = coerce(field.items, list[i])) {
      issues.push_back({failure->type, ordered_json{"body", field.name, i}, failure->msg,
                        ordered_json(original), nullptr});
      ++failures;
    }
  }
}

constexpr const char* kHidden = "[hidden]";

// What an issue of this field may echo of the value it was given.
ordered_json echo_of(const Field& field, const json& input) {
  return field.secret ? ordered_json(kHidden) : ordered_json(input);
}

// Validates one present value; returns the value to keep or nullopt after adding issues.
std::optional<json> validate_present(const Field& field, const json& input,
                                     std::vector<ValidationIssue>& issues) {
  // A null in a field that is not nullable goes on to coerce like any other value.
  if (input.is_null() && field.nullable) return input;
  json value = input;
  if (const auto failure = coerce(field.type, value)) {
    issues.push_back(
        {failure->type, body_loc(field.name), failure->msg, echo_of(field, input), nullptr});
    return std::nullopt;
  }
  if (field.type == FieldType::List) {
    // check_items returns nothing, so growth of the list tells whether this field failed. Testing
    // for an empty list instead would blame it for issues of earlier fields.
    const std::size_t before = issues.size();
    check_items(field, value, issues);
    if (issues.size() != before) return std::nullopt;
  }
  // Runs only once type and items have passed, so a check can rely on the declared type.
  if (field.check) {
    if (const auto message = field.check(value)) {
      issues.push_back(value_error_issue(body_loc(field.name), *message, echo_of(field, input)));
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

BodyModel::BodyModel(std::vector<Field> fields) : fields_(std::move(fields)) {}

bool BodyModel::has_secret() const {
  for (const Field& field : fields_) {
    if (field.secret) return true;
  }
  return false;
}

// The body as an issue may echo it: every secret field's value hidden.
ordered_json BodyModel::hidden(const json& body) const {
  // A body that is not an object has no field names to pick out, so one secret field in the model
  // hides all of it.
  if (!body.is_object()) return has_secret() ? ordered_json(kHidden) : ordered_json(body);
  ordered_json out(body);
  for (const Field& field : fields_) {
    // The contains test matters: operator[] alone would insert the key into the echo of a body
    // that never had it.
    if (field.secret && out.contains(field.name)) out[field.name] = kHidden;
  }
  return out;
}

json BodyModel::validate(const Request& request) const {
  return validate_value(request.json_body());
}

std::optional<json> BodyModel::validate_optional(const Request& request) const {
  // Tested on the raw text before parsing, so only a body of zero bytes counts as absent.
  if (request.body.empty()) return std::nullopt;
  json body = request.json_body();
  if (body.is_null()) {
    // "null" sent as the body is a body, and not an object.
    throw ValidationError({ValidationIssue{
        "model_attributes_type", ordered_json::array({"body"}),
        "Input should be a valid dictionary or object to extract fields from", nullptr,
        nullptr}});
  }
  return validate_value(body);
}

json BodyModel::validate_value(const json& body) const {
  // Has to come before the object test, which would report null as a wrong type instead of as
  // missing.
  if (body.is_null()) {
    throw ValidationError({missing_issue(ordered_json::array({"body"}), nullptr)});
  }
  if (!body.is_object()) {
    throw ValidationError({ValidationIssue{
        "model_attributes_type", ordered_json::array({"body"}),
        "Input should be a valid dictionary or object to extract fields from",
        hidden(body), nullptr}});
  }
  std::vector<ValidationIssue> issues;
  json result = json::object();
  for (const Field& field : fields_) {
    const auto found = body.find(field.name);
    if (found == body.end()) {
      // A default skips coercion and the field's check, so the declaration must give it in its
      // final form.
      if (field.required) issues.push_back(missing_issue(body_loc(field.name), hidden(body)));
      else result[field.name] = field.default_value;
      continue;
    }
    if (auto value = validate_present(field, *found, issues)) result[field.name] = std::move(*value);
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return result;
}

}  // namespace tamsel::http
