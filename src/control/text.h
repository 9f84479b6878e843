// The texts that game control puts into console commands: a free text
// cleaned until it can no longer split or end a command, and the check that
// a text is already clean.
//
//   std::string reason = safeText(body.reason, 150);   // "camping" from "\"camping\""
//   if (!validText(name, 80)) return fail(ErrBadValue);
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo::control {

// The text with every byte below 32, 127, '"', ';' and '\' made a blank and
// every byte that is not valid UTF-8 made U+FFFD; its words joined with
// single blanks (no blank at either end); then cut after its first `max`
// code points. May be empty.
std::string safeText(std::string_view text, size_t max);

// Whether the text has at most `max` code points (an invalid byte counting
// as one) and none of them is below 32, 127, '"', ';' or '\'.
bool validText(std::string_view text, size_t max);

// The console command that sets the cvar `name` to `value`:
// set <name> "<value>". The value must hold no '"'.
std::string setCommand(std::string_view name, std::string_view value);

// Whether `text` is a download server's address: validText of 200
// characters, no blank, an absolute http or https address with a host.
bool validDownload(std::string_view text);

}  // namespace zarvo::control
