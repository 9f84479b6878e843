// The server's texts: its name, message of the day and download server, set
// in the running game and kept for the next launches.
#include <fmt/format.h>

#include "base/text.h"
#include "control/control.h"
#include "control/text.h"

namespace zarvo::control {
namespace {

// These limits count code points, not bytes: a name of 80 two-byte letters fits, though it takes
// 160 bytes.
constexpr size_t kMaxName = 80;
constexpr size_t kMaxMotdLine = 80;
constexpr size_t kMaxDownload = 200;

// ErrBadValue with a detail: "bad value: <detail>".
Error badValue(std::string_view detail) {
  return Error(ErrBadValue, fmt::format("{}: {}", ErrBadValue.text(), detail));
}

// Counting starts at 0. server_motd0 also serves as the sign that the running game has a message
// of the day.
std::string motdCvar(size_t n) { return fmt::format("server_motd{}", n); }

// Null means the cvar is missing, which callers treat differently from an empty value. The pointer
// leads into the map, so the map must outlive it. Names are matched exactly, case included.
const std::string* valueOf(const std::map<std::string, std::string>& cvars,
                           const std::string& name) {
  auto found = cvars.find(name);
  return found == cvars.end() ? nullptr : &found->second;
}

// The scheme and host of an absolute http or https address.
bool httpAddress(std::string_view text) {
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme = toLower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = text.substr(colon + 3);
  // With no '/', '?' or '#', find_first_of gives npos and substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    size_t end = host.find(']');
    // An IPv6 host has colons of its own, so it is judged by its brackets before the port is cut
    // off. In "[]" the bracket closes at index 1, which means an empty host.
    return end != std::string_view::npos && end > 1;
  }
  // Cuts off the port; ":80" leaves nothing and is refused.
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

}  // namespace

bool validDownload(std::string_view text) {
  // validText lets blanks through, so they are looked for separately.
  return validText(text, kMaxDownload) && text.find(' ') == std::string_view::npos &&
         httpAddress(text);
}

// Drops the console's answer: success means that the command was answered, not that the game took
// the value.
Status Control::send(const Context& ctx, std::string_view command) {
  Result<std::string> sent = cfg_.Console->Exec(ctx, command);
  if (!sent) return fail(sent.error());
  return {};
}

Status Control::SetName(const Context& ctx, std::string_view name) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  std::string_view trimmed = trimSpace(name);
  if (trimmed.empty() || !validText(trimmed, kMaxName)) {
    return fail(badValue(fmt::format("1 to {} characters, without \" ; nor \\", kMaxName)));
  }
  // The game comes first and the record second, so a failed send keeps nothing. If keeping fails,
  // the running game already has the new name.
  if (Status sent = send(ctx, setCommand("sv_hostname", trimmed)); !sent) return sent;
  return keep([&](control::Kept& record) { record.Name = std::string(trimmed); });
}

Status Control::ResetName(const Context& ctx) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  // The reverse of SetName's order: the kept name is forgotten even if the send that follows
  // fails.
  if (Status kept = keep([](control::Kept& record) { record.Name.clear(); }); !kept) return kept;
  std::map<std::string, std::string> config = configured();
  const std::string* name = valueOf(config, "sv_hostname");
  // Without a usable configured name the running one stays as it is, and the reset still succeeds.
  if (name == nullptr || name->empty() || !validText(*name, kMaxName)) return {};
  return send(ctx, setCommand("sv_hostname", *name));
}

// Empty without a keeper or when the game has no server_motd0. Later lines that are missing read
// as empty ones.
std::optional<Motd> Control::motdOf(const Cvars& cvars, const control::Kept& record) const {
  if (!cfg_.Kept || !cvars.contains(motdCvar(0))) return std::nullopt;
  Motd motd;
  for (size_t n = 0; n < kMotdLines; ++n) {
    if (const std::string* line = valueOf(cvars, motdCvar(n))) motd.lines[n] = *line;
  }
  motd.kept = record.Motd.has_value();
  return motd;
}

Status Control::SetMotd(const Context& ctx, std::span<const std::string> lines) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  if (lines.size() > kMotdLines) return fail(badValue(fmt::format("{} lines at most", kMotdLines)));
  std::array<std::string, kMotdLines> motd;
  for (size_t n = 0; n < lines.size(); ++n) {
    // Only blanks at the end go; those in front may be there to center the line.
    std::string_view line = lines[n];
    while (line.ends_with(' ')) line.remove_suffix(1);
    if (!validText(line, kMaxMotdLine)) {
      return fail(
          badValue(fmt::format("{} characters a line at most, without \" ; nor \\", kMaxMotdLine)));
    }
    motd[n] = line;
  }
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  if (!cvars->contains(motdCvar(0))) return fail(ErrNotAvailable);
  for (size_t n = 0; n < kMotdLines; ++n) {
    const std::string* current = valueOf(*cvars, motdCvar(n));
    // A line that already reads the same is not sent again. If a later send fails, the earlier
    // lines stay changed in the game, but the record is not touched.
    if (current != nullptr && *current == motd[n]) continue;
    if (Status sent = send(ctx, setCommand(motdCvar(n), motd[n])); !sent) return sent;
  }
  return keep([&](control::Kept& record) { record.Motd = motd; });
}

Status Control::ResetMotd(const Context& ctx) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  if (Status kept = keep([](control::Kept& record) { record.Motd.reset(); }); !kept) return kept;
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  std::map<std::string, std::string> config = configured();
  for (size_t n = 0; n < kMotdLines; ++n) {
    std::string name = motdCvar(n);
    const std::string* wanted = valueOf(config, name);
    // A line the configuration does not name goes back to the cvar's default through the console's
    // "reset".
    std::string command = "reset " + name;
    if (wanted != nullptr) {
      const std::string* current = valueOf(*cvars, name);
      // A configured line that is already shown needs no command, and one that validText refuses
      // is skipped, leaving the running line in place.
      if ((current != nullptr && *current == *wanted) || !validText(*wanted, kMaxMotdLine)) {
        continue;
      }
      command = setCommand(name, *wanted);
    }
    if (Status sent = send(ctx, command); !sent) return sent;
  }
  return {};
}

// An address counts only while the switch is "1"; otherwise url stays empty, even if the cvar
// still holds an address.
std::optional<Download> Control::downloadOf(const Cvars& cvars, const control::Kept& record) const {
  if (!cfg_.Kept) return std::nullopt;
  const std::string* base = valueOf(cvars, "sv_wwwbaseurl");
  if (base == nullptr) return std::nullopt;
  Download download;
  const std::string* on = valueOf(cvars, "sv_wwwdownload");
  if (on != nullptr && *on == "1") download.url = *base;
  download.kept = record.Download.has_value();
  return download;
}

Status Control::download(const Context& ctx, std::string_view address, bool on) {
  // The address goes before the switch, so downloads are not turned on while the old address is
  // still set; if this send fails, the switch is left alone.
  if (Status sent = send(ctx, setCommand("sv_wwwBaseURL", address)); !sent) return sent;
  return send(ctx, fmt::format("set sv_wwwDownload \"{}\"", on ? 1 : 0));
}

Status Control::SetDownload(const Context& ctx, std::string_view text) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  std::string_view address = trimSpace(text);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (!address.empty() && !validDownload(address)) {
    return fail(badValue(fmt::format(
        "an http or https address of {} characters at most, or nothing for none", kMaxDownload)));
  }
  if (Status sent = download(ctx, address, !address.empty()); !sent) return sent;
  // An empty string is kept as a choice of no download server; ResetDownload removes the value
  // altogether, which leaves the choice to the configuration.
  return keep([&](control::Kept& record) { record.Download = std::string(address); });
}

Status Control::ResetDownload(const Context& ctx) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  if (Status kept = keep([](control::Kept& record) { record.Download.reset(); }); !kept) {
    return kept;
  }
  std::map<std::string, std::string> config = configured();
  const std::string* base = valueOf(config, "sv_wwwbaseurl");
  const std::string* on = valueOf(config, "sv_wwwdownload");
  std::string address = base == nullptr ? "" : *base;
  // A configured address that fails the check leaves the running game as it is.
  if (!address.empty() && !validDownload(address)) return {};
  // The switch follows the configuration's own value, so an address can be set while downloads
  // stay off.
  return download(ctx, address, on != nullptr && *on == "1");
}

}  // namespace zarvo::control
