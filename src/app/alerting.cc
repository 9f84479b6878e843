/*
 * Builds the alert sender and its watch from the settings file and the flags, and wraps the watch
 * in callbacks for other components. newAlerting gathers and checks all webhooks before it creates
 * anything that sends. Each hook captures a copy of Alerting, so the shared sender and watch live
 * as long as any hook does.
 */
#include "app/alerting.h"

#include <sys/stat.h>

#include "etcfg/config.h"
#include "etproto/text.h"
#include "httpclient/client.h"

namespace zarvo::app {

namespace {

// The server's name as the configuration sets it, colour codes removed.
std::string serverName(const etserver::Options& opts) {
  std::map<std::string, std::string> cvars = etcfg::configCvars(opts);
  auto it = cvars.find("sv_hostname");
  return it == cvars.end() ? "" : etproto::StripColors(it->second);
}

}  // namespace

std::function<void(const std::optional<supervisor::Exit>&, Duration)> Alerting::relaunchHook(
    Duration max_backoff) const {
  // Each hook holds the sender too, which the watch uses.
  return [self = *this, max_backoff](const std::optional<supervisor::Exit>& exit, Duration delay) {
    self.watch->Relaunch(exit, delay, max_backoff);
  };
}

std::function<void(bool, std::string_view)> Alerting::pollHook(
    std::function<bool()> running) const {
  // running is called at each poll and not when the hook is made, so the watch gets the process
  // state of that moment.
  return [self = *this, running = std::move(running)](bool up, std::string_view error) {
    self.watch->Polled(up, running(), error);
  };
}

std::function<void(const masters::Report&)> Alerting::mastersHook() const {
  return [self = *this](const masters::Report& report) { self.watch->Masters(report); };
}

Result<Alerting> newAlerting(const ServeFlags& flags, const etserver::Options& opts,
                             const Logger& log) {
  // Checked first, so a bad threshold is reported before the settings file is read.
  if (flags.alertUnanswered < 1) return failf("--alert-unanswered: want at least 1 poll");
  std::string file = opts.Home + "/" + std::string(kAlertsFile);
  Result<std::vector<alerts::Webhook>> hooks = alerts::LoadWebhooks(file);
  if (!hooks) return fail(hooks.error());
  for (const std::string& url : flags.alertWebhooks) {
    Result<alerts::Webhook> hook = alerts::ParseWebhook(url);
    if (!hook) return fail(wrap(hook.error(), "--alert-webhook"));
    // Flag webhooks go after those of the file, in one list; a single bad address fails the whole
    // setup.
    hooks->push_back(std::move(*hook));
  }
  Logger alert_log = log.with("component", "alerts");
  struct stat info {};
  // The mask covers the group and other bits: mode 0640 leaves 040 and warns, 0600 leaves 0. A
  // missing file or an empty list gives no warning, and a warning does not stop the setup.
  if (!hooks->empty() && ::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    alert_log.warn("the webhooks' addresses are secrets: make the file readable by its owner only",
                   {{"path", file}});
  }
  for (const alerts::Webhook& hook : *hooks) {
    alert_log.info("alerts to", {{"webhook", hook.Redacted}, {"discord", hook.Discord}});
  }
  alerts::Config cfg;
  // Empties hooks, so the checks and the log lines above have to come first.
  cfg.Webhooks = std::move(*hooks);
  httpclient::CurlConfig client;
  client.MaxBody = 64 << 10;  // a receiver's answer is read and dropped
  cfg.Client = std::make_shared<httpclient::Curl>(client);
  // The capture works out the name once, here; later calls return that same string.
  cfg.Server = [name = serverName(opts)] { return name; };
  cfg.Address = flags.publicAddr;
  cfg.Logger = alert_log;
  auto sender = std::make_shared<alerts::Sender>(std::move(cfg));
  // The watch is given the sender itself and not the shared pointer, which is why both travel
  // together in Alerting.
  auto watch = std::make_shared<alerts::Watch>(*sender, flags.alertUnanswered);
  return Alerting{std::move(sender), std::move(watch)};
}

}  // namespace zarvo::app
