/*
 * Parses JSON text and copies members of an object into typed variables, reporting failures as
 * values instead of exceptions. The read overloads look the member up with find, check its JSON
 * type before converting, and change the caller's variable only when the value fits; error and
 * name put the member's path in front of the reason.
 */
#include "base/jsonfield.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zarvo {

using Json = nlohmann::json;

Result<Json> parseJSON(std::string_view text) {
  // The parser reports where it stopped only by throwing; this is where
  // its exceptions end.
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    std::string_view message = e.what();
    size_t tag_end = message.find("] ");
    // Drops a leading tag such as "[json.exception.parse_error.101] "; a message without one is
    // kept whole.
    if (message.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    return fail(Error(toValidUTF8(message)));
  }
}

JsonFields::JsonFields(const Json& object, std::string where)
    : object_(object), where_(std::move(where)) {}

const Json* JsonFields::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string JsonFields::name(std::string_view key) const {
  if (where_.empty()) return std::string(key);
  return fmt::format("{}.{}", where_, key);
}

Error JsonFields::error(std::string_view key, std::string_view what) const {
  return errorf("{}: {}", name(key), what);
}

Status JsonFields::read(std::string_view key, std::string& out) const {
  const Json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_string()) return fail(error(key, "want a string"));
  out = value->get_ref<const std::string&>();
  return {};
}

Status JsonFields::read(std::string_view key, bool& out) const {
  const Json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return fail(error(key, "want true or false"));
  out = value->get<bool>();
  return {};
}

Status JsonFields::read(std::string_view key, int64_t& out) const {
  const Json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_number_integer()) return fail(error(key, "want an integer"));
  // The library keeps a parsed non-negative number as unsigned, so 9223372036854775808 arrives
  // here intact and would turn negative in the conversion below.
  if (value->is_number_unsigned() &&
      value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(error(key, "out of range"));
  }
  out = value->get<int64_t>();
  return {};
}

Status JsonFields::read(std::string_view key, int& out) const {
  // Starting from out means an absent or null member comes back unchanged through the cast below.
  int64_t wide = out;
  if (Status s = read(key, wide); !s) return s;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail(error(key, "out of range"));
  }
  out = static_cast<int>(wide);
  return {};
}

Status JsonFields::read(std::string_view key, std::vector<std::string>& out) const {
  const Json* value = find(key);
  if (value == nullptr) return {};
  std::vector<std::string> items;
  if (value->is_array()) {
    for (const Json& item : *value) {
      // Stopping early leaves items shorter than the array, which the size check below turns into
      // the error: ["a",1] gives 1 against 2. out is written only after that check, so a bad array
      // leaves it alone. An empty array is accepted and empties out.
      if (!item.is_string()) break;
      items.push_back(item.get<std::string>());
    }
  }
  if (!value->is_array() || items.size() != value->size()) {
    return fail(error(key, "want an array of strings"));
  }
  out = std::move(items);
  return {};
}

}  // namespace zarvo
