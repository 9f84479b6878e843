// Reading outside JSON without exceptions: the text parsed with an error
// that says where it stopped, and the members of an object read with errors
// that name the member ("bans[2].reason: want a string").
//
//   Result<nlohmann::json> j = parseJSON(text);
//   JsonFields f(*j, "bans[2]");              // "" for the top object
//   Status s = f.read("reason", r.Reason);    // absent or null: unchanged
//   if (s) s = f.require("pid", h.PID);       // absent or null: "bans[2].pid: missing"
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo {

// The JSON value of the whole text. Errors: the parser's message without
// its "[json.exception...]" tag, made valid UTF-8 (it quotes the bytes it
// stopped at): "parse error at line 1, column 2: syntax error while parsing
// object key - unexpected end of input; expected string literal".
Result<nlohmann::json> parseJSON(std::string_view text);

// The members of one JSON object. Reads never throw; a value that is not an
// object has no members. Holds a reference: the value outlives it.
class JsonFields {
 public:
  // `where` names the object in errors: "bans[2]", "\"ABCD\"", or "" for
  // the top object, whose members are named by their key alone.
  JsonFields(const nlohmann::json& object, std::string where);

  // The member, or nullptr when it is absent or null.
  const nlohmann::json* find(std::string_view key) const;
  // The member's name in errors: "<where>.<key>", or "<key>" at the top.
  std::string name(std::string_view key) const;
  // The error "<name>: <what>".
  Error error(std::string_view key, std::string_view what) const;

  // Reads the member into `out`, which is left as it is when the member is
  // absent or null. Errors: "<name>: want a string", "... want true or
  // false", "... want an integer" (a JSON integer: 1.0 and 1e3 are not),
  // "... out of range" (an integer `out` cannot hold), "... want an array of
  // strings".
  Status read(std::string_view key, std::string& out) const;
  Status read(std::string_view key, bool& out) const;
  Status read(std::string_view key, int& out) const;
  Status read(std::string_view key, int64_t& out) const;
  Status read(std::string_view key, std::vector<std::string>& out) const;

  // As read; an absent or null member is the error "<name>: missing".
  template <typename T>
  Status require(std::string_view key, T& out) const {
    if (find(key) == nullptr) return fail(error(key, "missing"));
    return read(key, out);
  }

 private:
  const nlohmann::json& object_;
  std::string where_;
};

}  // namespace zarvo
