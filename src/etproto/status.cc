#include "etproto/status.h"

#include <fmt/core.h>

#include "base/quote.h"
#include "base/text.h"
#include "etproto/textutil.h"

namespace zarvo::etproto {
namespace {

using internal::parseInt;

constexpr std::string_view kStatusHeader = "statusResponse\n";
constexpr std::string_view kInfoHeader = "infoResponse\n";
constexpr std::string_view kServersHeader = "getserversResponse";

// The text up to the next newline (or the end), advancing `rest` past it.
std::string_view nextLine(std::string_view& rest) {
  std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

std::string_view trimQuotes(std::string_view s) {
  std::size_t first = s.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of('"');
  return s.substr(first, last - first + 1);
}

// One trimmed, non-empty player line: score, a space, ping, a space, name.
Result<StatusPlayer> parsePlayer(std::string_view line) {
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) {
    return failf("player line {}: want <score> <ping> \"<name>\"", quote(line));
  }
  Result<int> score = parseInt(line.substr(0, first));
  Result<int> ping = parseInt(line.substr(first + 1, second - first - 1));
  if (!score || !ping) {
    std::vector<Error> errors;
    if (!score) errors.push_back(score.error());
    if (!ping) errors.push_back(ping.error());
    return fail(wrap(join(errors), "player line {}", quote(line)));
  }
  return StatusPlayer{*score, *ping, std::string(trimQuotes(line.substr(second + 1)))};
}

std::string addressText(std::string_view record) {
  auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(record[i]));
  };
  return fmt::format("{}.{}.{}.{}:{}", byte(0), byte(1), byte(2), byte(3),
                     (byte(4) << 8) | byte(5));
}

}  // namespace

InfoMap ParseInfoString(std::string_view text) {
  InfoMap info;
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  // Each round takes a key and its value; a key with no backslash after it
  // has no value and is dropped.
  while (true) {
    std::size_t key_end = text.find('\\');
    if (key_end == std::string_view::npos) break;
    std::string_view key = text.substr(0, key_end);
    text.remove_prefix(key_end + 1);
    std::size_t value_end = text.find('\\');
    std::string_view value = text.substr(0, value_end);
    auto it = info.lower_bound(key);
    if (it != info.end() && it->first == key) {
      it->second.assign(value);
    } else {
      info.emplace_hint(it, std::string(key), std::string(value));
    }
    if (value_end == std::string_view::npos) break;
    text.remove_prefix(value_end + 1);
  }
  return info;
}

Result<Status> ParseStatus(std::string_view payload) {
  if (!payload.starts_with(kStatusHeader)) return failf("not a statusResponse");
  std::string buffer;
  std::string_view rest = internal::decodeInto(payload.substr(kStatusHeader.size()), buffer);
  Status status;
  status.cvars = ParseInfoString(nextLine(rest));
  while (!rest.empty()) {
    std::string_view line = internal::trimSpace(nextLine(rest));
    if (line.empty()) continue;
    Result<StatusPlayer> player = parsePlayer(line);
    if (!player) return fail(std::move(player).error());
    status.players.push_back(std::move(*player));
  }
  return status;
}

Result<InfoMap> ParseInfo(std::string_view payload) {
  if (!payload.starts_with(kInfoHeader)) return failf("not an infoResponse");
  std::string buffer;
  std::string_view text = internal::decodeInto(payload.substr(kInfoHeader.size()), buffer);
  std::size_t end = text.find_last_not_of(std::string_view("\n\0", 2));
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  return ParseInfoString(text);
}

// Records are seven bytes: a backslash, the address and the port. Bytes
// outside records are skipped. The master ends its list with "\EOT" and three
// NUL bytes; that exact record, or fewer than six bytes after a backslash,
// ends the scan. (A record that merely starts with the letters EOT is the
// server 69.79.84.x and is kept.)
std::vector<std::string> ParseServers(std::string_view payload) {
  std::vector<std::string> servers;
  if (!payload.starts_with(kServersHeader)) return servers;
  std::string_view data = payload.substr(kServersHeader.size());
  std::size_t i = 0;
  while (i < data.size()) {
    if (data[i] != '\\') {
      ++i;
      continue;
    }
    std::string_view record = data.substr(i + 1, 6);
    if (record.size() < 6 || record == std::string_view("EOT\0\0\0", 6)) break;
    servers.push_back(addressText(record));
    i += 7;
  }
  return servers;
}

}  // namespace zarvo::etproto
