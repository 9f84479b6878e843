/*
 * Carries out the operations of the two engine clients over a shared out-of-band Client. An
 * operation that the observer is told of wraps its work in observed once and sends its requests
 * below that level, through client_ or paced, so that many requests still count as one exchange.
 * Both engines read their cvars with readCvars and differ in the callback and the pattern they
 * give it. ETLegacyClient also learns from the answers whether the game limits requests, and keeps
 * that in the Client, where copies share it.
 */
#include "etproto/game_client.h"

#include "etproto/textutil.h"

namespace zarvo::etproto {
namespace {

// ET: Legacy starts a console line with the server time in milliseconds,
// right-aligned in eight columns and a blank: blanks, digits, one blank.
std::string_view withoutTimePrefix(std::string_view line) {
  // For "   96750 ClientConnect: 0" digits is 3 and end is 8, where the blank stands, so the
  // result starts at offset 9.
  std::size_t digits = line.find_first_not_of(' ');
  if (digits == std::string_view::npos) return line;
  std::size_t end = line.find_first_not_of("0123456789", digits);
  // No digit at all, nothing after the digits, or something other than a blank there means that
  // the line has no time prefix, and it is returned whole.
  if (end == digits || end == std::string_view::npos || line[end] != ' ') return line;
  // Just one blank goes with the number, so a message that is itself indented keeps its
  // indentation.
  return line.substr(end + 1);
}

Result<InfoMap> cvars(Client& client, const Context& ctx, std::string_view address,
                      std::string_view password, CvarPattern pattern) {
  // The callback binds address and password, so readCvars deals in console commands alone.
  return readCvars(
      [&](std::string_view command) { return client.Rcon(ctx, address, password, command); },
      pattern);
}

// ET: Legacy drops requests past its budget while sv_protect has bit 1.
void learnLimit(Client& client, std::string_view value) {
  // A value that is no integer counts as limited, the careful choice: "3" and "x" turn the limit
  // on, "2" and "0" turn it off.
  Result<int> bits = internal::parseInt(value);
  client.setLimited(!bits || (*bits & 1) != 0);
}

void learnLimit(Client& client, std::string_view command, const Result<std::string>& answer) {
  // A failed exchange tells nothing about the game, so the budget stays as it was.
  if (!answer) return;
  if (command == "cvarlist") {
    // The pattern can be fixed here because only ETLegacyClient::paced calls this overload. A list
    // without sv_protect changes nothing.
    InfoMap listed = parseCvars(*answer, CvarPattern::kETLDed);
    if (auto protect = listed.find("sv_protect"); protect != listed.end()) {
      learnLimit(client, protect->second);
    }
  } else if (command == "sv_protect") {
    // An answer without the value (a wrong password, an engine without the
    // cvar) leaves the budget as it is, and is not asked again: the next
    // cvar list tells.
    std::optional<std::string> value = parseCvarPrint(*answer, "sv_protect");
    learnLimit(client, value ? *value : std::string(client.limited() ? "1" : "0"));
  }
}

Result<RconStatus> rconStatus(Client& client, const Context& ctx, std::string_view address,
                              std::string_view password, int columns) {
  // The status request goes straight to the Client, so the caller's observed counts it once. The
  // column count is 4 for etded and 5 for etlded.
  Result<std::string> table = client.Rcon(ctx, address, password, "status");
  if (!table) return fail(std::move(table).error());
  return parseRconStatus(*table, columns);
}

}  // namespace

Result<InfoMap> readCvars(const std::function<Result<std::string>(std::string_view)>& rcon,
                          CvarPattern pattern) {
  Result<std::string> answer = rcon("cvarlist");
  if (!answer) return fail(std::move(answer).error());
  CvarListing listing = parseCvarListing(*answer, pattern);
  for (const std::string& name : listing.cut) {
    // One failed request fails the whole read, so a caller never takes a partly completed map for
    // the full list.
    Result<std::string> alone = rcon(name);
    if (!alone) return fail(std::move(alone).error());
    // When the answer does not hold the value, whatever the listing has for this cvar stays.
    if (std::optional<std::string> value = parseCvarPrint(*alone, name)) {
      listing.cvars.insert_or_assign(name, std::move(*value));
    }
  }
  // A member of a local is not moved implicitly on return; without std::move the whole map would
  // be copied.
  return std::move(listing.cvars);
}

Result<Status> EngineClient::GetStatus(const Context& ctx, std::string_view address) {
  return observed(Exchange::Kind::kQuery, [&] { return client_->GetStatus(ctx, address); });
}

Result<std::string> EngineClient::Rcon(const Context& ctx, std::string_view address,
                                       std::string_view password, std::string_view command) {
  return observed(Exchange::Kind::kRcon,
                  [&] { return client_->Rcon(ctx, address, password, command); });
}

Result<InfoMap> EngineClient::GetInfo(const Context& ctx, std::string_view address) {
  // Not part of the GameClient interface, hence not reported to the observer.
  return client_->GetInfo(ctx, address);
}

Result<std::vector<std::string>> EngineClient::GetServers(const Context& ctx,
                                                          std::string_view master) {
  return client_->GetServers(ctx, master);
}

ETClient::ETClient() : ETClient(std::make_shared<Client>(kETClientOptions)) {}
ETClient::ETClient(std::shared_ptr<Client> client) : EngineClient(std::move(client)) {}

std::string ETClient::ConsoleLine(std::string_view line) const { return std::string(line); }

Result<InfoMap> ETClient::Cvars(const Context& ctx, std::string_view address,
                                std::string_view password) {
  // Calling the public Rcon in here instead would report every single request as well as the whole
  // read.
  return observed(Exchange::Kind::kRcon,
                  [&] { return cvars(*client_, ctx, address, password, CvarPattern::kETDed); });
}

Result<RconStatus> ETClient::RconStatus(const Context& ctx, std::string_view address,
                                        std::string_view password) {
  return observed(Exchange::Kind::kRcon,
                  [&] { return rconStatus(*client_, ctx, address, password, 4); });
}

ETLegacyClient::ETLegacyClient()
    : ETLegacyClient(std::make_shared<Client>(kETLegacyClientOptions)) {}
ETLegacyClient::ETLegacyClient(std::shared_ptr<Client> client) : EngineClient(std::move(client)) {}

std::string ETLegacyClient::ConsoleLine(std::string_view line) const {
  return std::string(withoutTimePrefix(line));
}

Result<InfoMap> ETLegacyClient::Cvars(const Context& ctx, std::string_view address,
                                      std::string_view password) {
  return observed(Exchange::Kind::kRcon, [&] {
    // Goes through paced, not Rcon, to stay one exchange. As "cvarlist" is sent first, a list that
    // holds sv_protect settles the limit before the cut cvars are asked for one by one.
    return readCvars(
        [&](std::string_view command) { return paced(ctx, address, password, command); },
        CvarPattern::kETLDed);
  });
}

Result<std::string> ETLegacyClient::Rcon(const Context& ctx, std::string_view address,
                                         std::string_view password, std::string_view command) {
  return observed(Exchange::Kind::kRcon, [&] { return paced(ctx, address, password, command); });
}

// Until the game has told whether it limits requests, the budget holds;
// the first exchange asks, so that a game without the limit is not paced.
Result<std::string> ETLegacyClient::paced(const Context& ctx, std::string_view address,
                                          std::string_view password, std::string_view command) {
  // These two commands bring the value themselves, so asking beforehand would only spend a
  // request.
  if (!client_->limitKnown() && command != "cvarlist" && command != "sv_protect") {
    // If this extra request fails the limit stays unknown, but the caller's command is still sent.
    learnLimit(*client_, "sv_protect", client_->Rcon(ctx, address, password, "sv_protect"));
  }
  Result<std::string> answer = client_->Rcon(ctx, address, password, command);
  // Runs after every command, so a later "cvarlist" or "sv_protect" answer updates a limit already
  // learnt.
  learnLimit(*client_, command, answer);
  return answer;
}

// The engine pads every name with "^7" so that the columns after it keep
// their colour; the name the player chose is without it.
Result<RconStatus> ETLegacyClient::RconStatus(const Context& ctx, std::string_view address,
                                              std::string_view password) {
  // The type needs its namespace here, because inside the class the plain name means this method.
  Result<etproto::RconStatus> status = observed(
      Exchange::Kind::kRcon, [&] { return rconStatus(*client_, ctx, address, password, 5); });
  if (!status) return status;
  for (RconPlayer& player : status->players) {
    // Removes one code only: "Wolf^7^7" becomes "Wolf^7", which keeps a "^7" the player put there.
    if (player.name.ends_with("^7")) player.name.resize(player.name.size() - 2);
  }
  return status;
}

}  // namespace zarvo::etproto
