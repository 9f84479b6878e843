/*
 * Keeps one relay client in use and replaces it as the settings change. Startup, Reset and Enable
 * go through use, which makes a client and hands it to swap, while Set checks its client with the
 * relay first and then calls swap itself. Changes are serialised by changing_, and mu_ is held
 * just long enough to copy or exchange the shared fields, so readers are not held up by a change's
 * network calls. The files are written before the exchange; in Set and Reset the old relay is left
 * after it.
 */
#include "relay/switch.h"

#include <unistd.h>

#include <climits>
#include <utility>

#include "base/redact.h"
#include "relay/key.h"

namespace zarvo::relay {
namespace {

using namespace std::chrono_literals;

// The time given to a relay to answer a check or an unregistration.
constexpr auto kRelayLimit = 20s;

// Relay URLs are compared without their trailing slashes, so that two spellings of one relay count
// as the same.
std::string_view trimSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::string hostName() {
  // The extra zero byte, left out of the size passed below, keeps the name terminated even when it
  // is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

// Fields are initialised in the order of their declaration: cfg_ comes first, and store_ and log_
// read from it because the parameter has already been moved from.
Switch::Switch(SwitchConfig cfg, std::string key)
    : cfg_(std::move(cfg)),
      store_(Store{.Path = cfg_.File}),
      log_(cfg_.Logger.with("component", "relay")),
      key_(std::move(key)),
      name_(hostName()) {}

Result<std::shared_ptr<Switch>> newSwitch(SwitchConfig cfg) {
  Result<std::string> key = LoadKey(cfg.KeyFile);
  if (!key) return fail(wrap(key.error(), "relay key"));
  std::shared_ptr<Switch> sw(new Switch(std::move(cfg), std::move(*key)));
  // This client is made to validate the flags and dropped at once. They are checked even when
  // stored settings win, because Reset falls back to them.
  if (Result<std::shared_ptr<Client>> tried = sw->makeClient(sw->cfg_.Flags); !tried) {
    return fail(wrap(tried.error(), "--relay-url"));
  }

  Settings settings = sw->cfg_.Flags;
  std::string source = "flags";
  bool off = false;
  if (const std::string& path = sw->store_.Path; !path.empty()) {
    Result<std::optional<Settings>> stored = sw->store_.Load();
    if (!stored) return fail(wrap(stored.error(), "relay set from the UI ({})", path));
    Result<bool> marked = sw->store_.Off();
    if (!marked) return fail(wrap(marked.error(), "relay turned off from the UI ({})", path));
    off = *marked;
    if (*stored) {
      settings = **stored;
      source = "ui";
    }
  }
  // The flags passed the same check above, so an error here is put down to the stored settings.
  // With off set the settings are still validated, but swap puts no client in use.
  if (Result<std::shared_ptr<Client>> used = sw->use(settings, source, off); !used) {
    return fail(wrap(used.error(), "relay set from the UI ({})", sw->store_.Path));
  }
  return sw;
}

std::shared_ptr<Client> Switch::Relay() const {
  std::shared_lock lock(mu_);
  return client_;
}

std::string Switch::Public() const {
  std::shared_ptr<Client> client = Relay();
  if (!client) return "";
  std::optional<Server> held = client->Held();
  return held ? held->Public : "";
}

Health Switch::Check(const Context& ctx) const {
  std::shared_ptr<Client> client = Relay();
  if (!client) return {};
  auto start = now();
  Result<Server> server = client->registered(ctx.withTimeout(kRelayLimit), false);
  Health check{.Server = {}, .Took = now() - start, .Err = std::nullopt};
  if (server) {
    check.Server = std::move(*server);
  } else {
    check.Err = server.error();
  }
  return check;
}

Setup Switch::Setup() const {
  std::shared_lock lock(mu_);
  bool set = !settings_.URL.empty();
  int port = settings_.Port != 0 ? settings_.Port : cfg_.DefaultPort;
  // The type needs its namespace, as the member function of the same name hides it. Off is
  // reported only with a URL: after a Reset to empty flags, off_ may still be true.
  return relay::Setup{.URL = settings_.URL,
                      .Source = source_,
                      .Editable = !store_.Path.empty(),
                      .Flags = cfg_.Flags.URL,
                      .Port = set ? port : 0,
                      .GameAddr = settings_.GameAddr,
                      .Off = set && off_};
}

Status Switch::Set(const Context& ctx, Settings settings) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  if (settings.URL.empty()) {
    return fail(Error(ErrBadSettings, "bad relay settings: the URL is missing"));
  }
  if (settings.Token.empty()) {
    std::shared_lock lock(mu_);
    settings.Token = settings_.Token;
  }
  if (settings.Token.empty()) {
    return fail(Error(ErrBadSettings, "bad relay settings: the token is missing"));
  }
  Result<std::shared_ptr<Client>> client = makeClient(settings);
  if (!client) return fail(withCause(ErrBadSettings, client.error()));
  // A token not yet proven with this relay is proven by registering with
  // it: the look-up of a key registered already never shows the token.
  bool proven;
  {
    // Both token and URL must match those in use; a new token for the same relay, or the same
    // token for another, goes through Prove.
    std::shared_lock lock(mu_);
    proven = !settings_.URL.empty() && settings_.Token == settings.Token &&
             trimSlashes(settings_.URL) == trimSlashes(settings.URL);
  }
  Context limited = ctx.withTimeout(kRelayLimit);
  Result<Server> held = proven ? (*client)->registered(limited, true) : (*client)->Prove(limited);
  if (!held) return fail(withCause(ErrNotSet, held.error()));

  // Saved only after the relay has confirmed, and before the swap: if the write fails, the old
  // client is still in use.
  if (Status saved = store_.Save(settings); !saved) {
    return fail(wrap(saved.error(), "keep the relay"));
  }
  if (Status on = store_.SetOff(false); !on) return fail(wrap(on.error(), "keep the relay on"));
  // swap has released mu_ before leave makes its request, and the hook runs last so that it finds
  // the new client through Relay.
  leave(swap(std::move(settings), "ui", std::move(*client), false));
  callSynced(ctx);
  return {};
}

Status Switch::Reset(const Context&) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  if (Status removed = store_.Remove(); !removed) {
    return fail(wrap(removed.error(), "drop the relay"));
  }
  bool off;
  {
    std::shared_lock lock(mu_);
    off = off_;
  }
  Result<std::shared_ptr<Client>> left = use(cfg_.Flags, "flags", off);
  if (!left) return fail(left.error());
  leave(*left);
  return {};
}

Status Switch::Enable(const Context& ctx, bool on) {
  if (Status ok = editable(); !ok) return ok;
  std::lock_guard changing(changing_);
  Settings settings;
  std::string source;
  std::shared_ptr<Client> client;
  {
    std::shared_lock lock(mu_);
    settings = settings_;
    source = source_;
    client = client_;
  }
  if (settings.URL.empty()) {
    return fail(Error(ErrBadSettings, "bad relay settings: no relay to turn on or off"));
  }
  // With the relay already off there is no client, so turning it off again makes no request and
  // goes on to write the mark.
  if (!on && client) {
    if (Status gone = client->Unregister(ctx.withTimeout(kRelayLimit)); !gone) {
      return fail(withCause(ErrStillHeld, gone.error()));
    }
  }
  if (Status marked = store_.SetOff(!on); !marked) {
    return fail(wrap(marked.error(), "keep the relay on or off"));
  }
  // The relay left was unregistered above; the one turned on is the same.
  if (Result<std::shared_ptr<Client>> used = use(std::move(settings), source, !on); !used) {
    return fail(used.error());
  }
  if (on) callSynced(ctx);
  return {};
}

void Switch::setSynced(std::function<void(const Context&)> synced) {
  std::unique_lock lock(mu_);
  synced_ = std::move(synced);
}

Status Switch::editable() const {
  if (store_.Path.empty()) return fail(ErrFlagsOnly);
  return {};
}

Result<std::shared_ptr<Client>> Switch::makeClient(const Settings& settings) const {
  // No URL is a success with a null client, which lets use and swap handle "no relay" like other
  // settings.
  if (settings.URL.empty()) return std::shared_ptr<Client>();
  Result<std::unique_ptr<Client>> client = Client::New(Config{
      .URL = settings.URL,
      .Token = settings.Token,
      .Key = key_,
      .Port = settings.Port != 0 ? settings.Port : cfg_.DefaultPort,
      .GameAddr = settings.GameAddr,
      .GamePort = cfg_.GamePort,
      .Name = name_,
      .Console = cfg_.Console,
      .Logger = log_,
      .HTTP = cfg_.HTTP,
      .Now = cfg_.Now,
  });
  if (!client) return fail(client.error());
  return std::shared_ptr<Client>(std::move(*client));
}

std::shared_ptr<Client> Switch::swap(Settings settings, const std::string& source,
                                     std::shared_ptr<Client> client, bool off) {
  std::unique_lock lock(mu_);
  std::shared_ptr<Client> old = std::move(client_);
  // Read before client is moved from on the next line. While off, the source is kept although
  // client_ is null, so Setup can still name it.
  source_ = client ? source : "";
  client_ = off ? nullptr : std::move(client);
  settings_ = std::move(settings);
  off_ = off;
  log_.info("relay", {{"url", redactText(settings_.URL)}, {"source", source_}, {"off", off_}});
  if (!old) return nullptr;
  // The same relay keeps the registration: the new client holds the same
  // key and finds it there.
  if (client_ && trimSlashes(client_->URL()) == trimSlashes(old->URL())) return nullptr;
  // Also reached when client_ is null, so turning the relay off returns the old client even though
  // its URL has not changed.
  return old;
}

Result<std::shared_ptr<Client>> Switch::use(Settings settings, const std::string& source,
                                            bool off) {
  Result<std::shared_ptr<Client>> client = makeClient(settings);
  if (!client) return fail(client.error());
  return swap(std::move(settings), source, std::move(*client), off);
}

void Switch::leave(const std::shared_ptr<Client>& left) const {
  if (!left) return;
  // The change is made: the old relay is let go even when the caller has
  // gone away meanwhile.
  Status gone = left->Unregister(Context::background().withTimeout(kRelayLimit));
  if (!gone) {
    log_.warn("leave the relay", {{"url", redactText(left->URL())}, {"err", gone.error()}});
  } else {
    log_.info("left the relay", {{"url", redactText(left->URL())}});
  }
}

void Switch::callSynced(const Context& ctx) const {
  std::function<void(const Context&)> synced;
  {
    std::shared_lock lock(mu_);
    // The hook is copied here and called without the lock, so it may itself call Relay or
    // setSynced; holding mu_ through it could deadlock.
    synced = synced_;
  }
  if (synced) synced(ctx);
}

std::chrono::steady_clock::time_point Switch::now() const {
  return cfg_.Now ? cfg_.Now() : std::chrono::steady_clock::now();
}

}  // namespace zarvo::relay
