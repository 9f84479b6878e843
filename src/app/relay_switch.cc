/*
 * Holds the relay in use and changes it while the server runs. newRelaySwitch starts from the
 * command line's relay, or from the stored one when there is one. Set, Reset and Enable hold
 * changing_ while they work, network and file access included, so changes happen one at a time.
 * They take mu_ just briefly to read or replace the state, so Relay and Setup need not wait for a
 * slow relay. Each change goes through swap, which replaces client, settings, source and off mark
 * together.
 */
#include "app/relay_switch.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <utility>

#include "base/netaddr.h"
#include "relay/key.h"

namespace zarvo::app {
namespace {

using namespace std::chrono_literals;

// The time given to a relay to answer a check or an unregistration.
constexpr auto kRelayLimit = 20s;
constexpr int kDefaultPort = 27960;

// An error that is both the kind and the cause, reading "<kind>: <cause>".
Error both(const ErrorKind& kind, const Error& cause) {
  return wrapAs(join({Error(kind), cause}), fmt::format("{}: {}", kind.text(), cause.message()));
}

std::string besideUsers(const std::string& users_file, const char* name) {
  // An empty users file means no file; joining the name to it would give a path in the working
  // directory.
  if (users_file.empty()) return "";
  return (std::filesystem::path(users_file).parent_path() / name).string();
}

// "host//" becomes "host". The result points into the caller's text and must not outlive it.
std::string_view trimSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::string hostName() {
  // The buffer is zeroed and its last byte is never offered to gethostname, so the name ends in a
  // null even if it was cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The command line's settings; empty without --relay-url.
Result<relay::Settings> flagSettings(const ServeFlags& flags, const Getenv& getenv) {
  // The token is looked up only when there is a URL to use it with.
  if (flags.relayURL.empty()) return relay::Settings{};
  Result<std::string> token = secret(flags.relayToken, "ZARVO_RELAY_TOKEN", getenv);
  if (!token) return fail(wrap(token.error(), "--relay-token-file"));
  if (token->empty()) {
    return failf("--relay-url: the token is missing (--relay-token-file or $ZARVO_RELAY_TOKEN)");
  }
  return relay::Settings{
      .URL = flags.relayURL, .Token = *token, .Port = 0, .GameAddr = flags.relayGameAddr};
}

}  // namespace

std::string relayFilePath(const ServeFlags& flags) {
  return flags.relayFile.empty() ? besideUsers(flags.usersFile, "relay") : flags.relayFile;
}

std::string relayKeyPath(const ServeFlags& flags) {
  return flags.relayKeyFile.empty() ? besideUsers(flags.usersFile, "relay-key")
                                    : flags.relayKeyFile;
}

int defaultRelayPort(const ServeFlags& flags) {
  if (flags.relayPort != 0) return flags.relayPort;
  if (Result<HostPort> hp = splitHostPort(flags.publicAddr)) {
    if (std::optional<uint16_t> port = parsePort(hp->port)) return *port;
  }
  return kDefaultPort;
}

struct RelaySwitch::Parts {
  relay::Store store;
  relay::Settings flags;
  Logger log;
  // Given to each client the switch makes, so a relay can recognise a new client as the holder of
  // the old one's registration.
  std::string key;
  std::shared_ptr<const admin::Console> console;
  int game_port = 0;
  // The public port for settings whose own Port is 0.
  int port = 0;
  std::string name;
  RelayHooks hooks;
};

RelaySwitch::RelaySwitch(Parts parts)
    : store_(std::move(parts.store)),
      flags_(std::move(parts.flags)),
      log_(std::move(parts.log)),
      key_(std::move(parts.key)),
      console_(std::move(parts.console)),
      game_port_(parts.game_port),
      port_(parts.port),
      name_(std::move(parts.name)),
      hooks_(std::move(parts.hooks)) {}

Result<std::shared_ptr<RelaySwitch>> newRelaySwitch(std::shared_ptr<const admin::Console> console,
                                                    int game_port, const Logger& logger,
                                                    const ServeFlags& flags, const Getenv& getenv,
                                                    RelayHooks hooks) {
  Result<relay::Settings> from_flags = flagSettings(flags, getenv);
  if (!from_flags) return fail(from_flags.error());
  Result<std::string> key = relay::LoadKey(relayKeyPath(flags));
  if (!key) return fail(wrap(key.error(), "relay key"));

  std::shared_ptr<RelaySwitch> sw(new RelaySwitch(RelaySwitch::Parts{
      .store = relay::Store{.Path = relayFilePath(flags)},
      .flags = *from_flags,
      .log = logger.with("component", "relay"),
      .key = std::move(*key),
      .console = std::move(console),
      .game_port = game_port,
      .port = defaultRelayPort(flags),
      .name = hostName(),
      .hooks = std::move(hooks),
  }));
  // This client is thrown away. It is built so that a bad --relay-url fails at the start even when
  // stored settings hide it, as Reset would later fall back on it. Without a URL the client is
  // null, which is no error.
  if (Result<std::shared_ptr<relay::Client>> tried = sw->makeClient(sw->flags_); !tried) {
    return fail(wrap(tried.error(), "--relay-url"));
  }

  relay::Settings settings = sw->flags_;
  std::string source = "flags";
  bool off = false;
  // Stored settings replace the flags' as a whole, not field by field. The off mark is read
  // separately and applies to whichever relay is chosen.
  if (const std::string& path = sw->store_.Path; !path.empty()) {
    Result<std::optional<relay::Settings>> stored = sw->store_.Load();
    if (!stored) return fail(wrap(stored.error(), "relay set from the UI ({})", path));
    Result<bool> marked = sw->store_.Off();
    if (!marked) return fail(wrap(marked.error(), "relay turned off from the UI ({})", path));
    off = *marked;
    // The Result was checked above; this tests the optional inside it, which is empty when no
    // relay is stored.
    if (*stored) {
      settings = **stored;
      source = "ui";
    }
  }
  // There is no earlier client at this point, so swap has none to hand back and only the error
  // matters.
  if (Result<std::shared_ptr<relay::Client>> used = sw->use(settings, source, off); !used) {
    return fail(wrap(used.error(), "relay set from the UI ({})", sw->store_.Path));
  }
  return sw;
}

std::shared_ptr<relay::Client> RelaySwitch::Relay() const {
  // The caller gets a share of the client, which therefore stays alive even if a change replaces
  // it meanwhile. Null means no relay is set or it is turned off.
  std::shared_lock lock(mu_);
  return client_;
}

std::string RelaySwitch::Public() const {
  // Works on its own share of the client, so mu_ is free again before the client is asked. The
  // result is empty as well while no registration is held.
  std::shared_ptr<relay::Client> client = Relay();
  if (!client) return "";
  std::optional<relay::Server> held = client->Held();
  return held ? held->Public : "";
}

RelayCheck RelaySwitch::Check(const Context& ctx) const {
  // No lock is held while the relay answers, which may take up to the limit. If the relay is
  // changed meanwhile, the result still describes the one in use at the start.
  std::shared_ptr<relay::Client> client = Relay();
  if (!client) return {};
  auto start = now();
  Result<relay::Server> server = client->registered(ctx.withTimeout(kRelayLimit), false);
  RelayCheck check{.Server = {}, .Took = now() - start, .Err = std::nullopt};
  if (server) {
    check.Server = std::move(*server);
  } else {
    check.Err = server.error();
  }
  return check;
}

RelaySetup RelaySwitch::Setup() const {
  // One lock covers all the fields, so they describe the same relay. The token is not filled in.
  std::shared_lock lock(mu_);
  // Without a URL, Port reads 0 and Off reads false, whatever port_ and off_ hold: the off mark
  // can outlast its relay, since Reset carries it over.
  bool set = !settings_.URL.empty();
  int port = settings_.Port != 0 ? settings_.Port : port_;
  return RelaySetup{.URL = settings_.URL,
                    .Source = source_,
                    .Editable = !store_.Path.empty(),
                    .Flags = flags_.URL,
                    .Port = set ? port : 0,
                    .GameAddr = settings_.GameAddr,
                    .Off = set && off_};
}

// The new relay has to accept the registration before anything is stored or replaced, so one that
// refuses leaves the current relay working.
Status RelaySwitch::Set(const Context& ctx, relay::Settings settings) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  if (settings.URL.empty()) {
    return fail(Error(relay::ErrBadSettings, "bad relay settings: the URL is missing"));
  }
  // An empty token keeps the current one. With changing_ held, no other change can replace it
  // before this one is done.
  if (settings.Token.empty()) {
    std::shared_lock lock(mu_);
    settings.Token = settings_.Token;
  }
  if (settings.Token.empty()) {
    return fail(Error(relay::ErrBadSettings, "bad relay settings: the token is missing"));
  }
  Result<std::shared_ptr<relay::Client>> client = makeClient(settings);
  if (!client) return fail(both(relay::ErrBadSettings, client.error()));
  // A token not yet proven with this relay is proven by registering with
  // it: the look-up of a key registered already never shows the token.
  bool proven;
  {
    std::shared_lock lock(mu_);
    // Slashes at the end do not make it another relay: with the same token, "host:8080/" and
    // "host:8080" count as proven.
    proven = !settings_.URL.empty() && settings_.Token == settings.Token &&
             trimSlashes(settings_.URL) == trimSlashes(settings.URL);
  }
  Context limited = ctx.withTimeout(kRelayLimit);
  Result<relay::Server> held =
      proven ? (*client)->registered(limited, true) : (*client)->Prove(limited);
  if (!held) return fail(both(relay::ErrNotSet, held.error()));

  // Storing comes before the swap, so a failed write returns with the running client unchanged.
  if (Status saved = store_.Save(settings); !saved) {
    return fail(wrap(saved.error(), "keep the relay"));
  }
  if (Status on = store_.SetOff(false); !on) return fail(wrap(on.error(), "keep the relay on"));
  // The false also turns on a relay that was off. leave gets null and does nothing when the relay
  // is still the same one.
  leave(swap(std::move(settings), "ui", std::move(*client), false));
  callSynced(ctx);
  return {};
}

Status RelaySwitch::Reset(const Context&) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  if (Status removed = store_.Remove(); !removed) {
    return fail(wrap(removed.error(), "drop the relay"));
  }
  bool off;
  {
    std::shared_lock lock(mu_);
    // The mark is kept: a relay turned off stays off when the flags' relay takes its place.
    off = off_;
  }
  Result<std::shared_ptr<relay::Client>> left = use(flags_, "flags", off);
  if (!left) return fail(left.error());
  // With no --relay-url the switch now has no client, but the relay it had is still unregistered.
  leave(*left);
  return {};
}

Status RelaySwitch::Enable(const Context& ctx, bool on) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  relay::Settings settings;
  std::string source;
  std::shared_ptr<relay::Client> client;
  {
    std::shared_lock lock(mu_);
    // Copied together under one lock; changing_ then keeps other changes from making the copies
    // stale during the slow steps.
    settings = settings_;
    source = source_;
    client = client_;
  }
  if (settings.URL.empty()) {
    return fail(Error(relay::ErrBadSettings, "bad relay settings: no relay to turn on or off"));
  }
  // Unregistering comes first: if the relay cannot be reached, nothing is marked and the switch
  // stays on. A relay that is off already has no client, so this step is skipped.
  if (!on && client) {
    if (Status gone = client->Unregister(ctx.withTimeout(kRelayLimit)); !gone) {
      return fail(both(relay::ErrStillHeld, gone.error()));
    }
  }
  if (Status marked = store_.SetOff(!on); !marked) {
    return fail(wrap(marked.error(), "keep the relay on or off"));
  }
  // The relay left was unregistered above; the one turned on is the same.
  if (Result<std::shared_ptr<relay::Client>> used = use(std::move(settings), source, !on); !used) {
    return fail(used.error());
  }
  if (on) callSynced(ctx);
  return {};
}

void RelaySwitch::setSynced(std::function<void(const Context&)> synced) {
  std::unique_lock lock(mu_);
  synced_ = std::move(synced);
}

Status RelaySwitch::editable() const {
  // Without a file there is nowhere to keep a change, so Set, Reset and Enable refuse it before
  // they do anything else.
  if (store_.Path.empty()) return fail(relay::ErrFlagsOnly);
  return {};
}

Result<std::shared_ptr<relay::Client>> RelaySwitch::makeClient(
    const relay::Settings& settings) const {
  // No URL is a valid state, given as a null client in a successful Result. Callers must test for
  // the error and for null separately.
  if (settings.URL.empty()) return std::shared_ptr<relay::Client>();
  Result<std::unique_ptr<relay::Client>> client = relay::Client::New(relay::Config{
      .URL = settings.URL,
      .Token = settings.Token,
      .Key = key_,
      .Port = settings.Port != 0 ? settings.Port : port_,
      .GameAddr = settings.GameAddr,
      .GamePort = game_port_,
      .Name = name_,
      .Console = console_,
      .Logger = log_,
      .HTTP = hooks_.HTTP,
      .Now = hooks_.Now,
  });
  if (!client) return fail(client.error());
  return std::shared_ptr<relay::Client>(std::move(*client));
}

// Returns the old client when its registration still has to be given up, or null when there was
// none or the relay stays the same.
std::shared_ptr<relay::Client> RelaySwitch::swap(relay::Settings settings,
                                                 const std::string& source,
                                                 std::shared_ptr<relay::Client> client, bool off) {
  std::unique_lock lock(mu_);
  std::shared_ptr<relay::Client> old = std::move(client_);
  // Must come before client is moved from. It tests the client passed in, not client_, so a relay
  // that is off keeps its source and can be turned on again with it.
  source_ = client ? source : "";
  client_ = off ? nullptr : std::move(client);
  settings_ = std::move(settings);
  off_ = off;
  log_.info("relay", {{"url", settings_.URL}, {"source", source_}, {"off", off_}});
  if (!old) return nullptr;
  // The same relay keeps the registration: the new client holds the same
  // key and finds it there.
  if (client_ && trimSlashes(client_->URL()) == trimSlashes(old->URL())) return nullptr;
  return old;
}

Result<std::shared_ptr<relay::Client>> RelaySwitch::use(relay::Settings settings,
                                                        const std::string& source, bool off) {
  // Made before any state is touched, even for a relay that is off, so bad settings are reported
  // and the current relay stays.
  Result<std::shared_ptr<relay::Client>> client = makeClient(settings);
  if (!client) return fail(client.error());
  return swap(std::move(settings), source, std::move(*client), off);
}

void RelaySwitch::leave(const std::shared_ptr<relay::Client>& left) const {
  if (!left) return;
  // The change is made: the old relay is let go even when the caller has
  // gone away meanwhile.
  Status gone = left->Unregister(Context::background().withTimeout(kRelayLimit));
  // A failure is just logged, as the new relay is already in place and the change counts as done.
  if (!gone) {
    log_.warn("leave the relay", {{"url", left->URL()}, {"err", gone.error()}});
  } else {
    log_.info("left the relay", {{"url", left->URL()}});
  }
}

void RelaySwitch::callSynced(const Context& ctx) const {
  std::function<void(const Context&)> synced;
  {
    std::shared_lock lock(mu_);
    // Copied so that it runs without mu_: it may then call Relay or Setup, and setSynced can
    // replace it meanwhile.
    synced = synced_;
  }
  if (synced) synced(ctx);
}

std::chrono::steady_clock::time_point RelaySwitch::now() const {
  // The clients get the same hook, so a replaced clock applies to them and to Check's timing
  // alike.
  return hooks_.Now ? hooks_.Now() : std::chrono::steady_clock::now();
}

}  // namespace zarvo::app
