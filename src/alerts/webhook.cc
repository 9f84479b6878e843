#include "alerts/webhook.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zarvo::alerts {

namespace {

constexpr size_t kDiscordMax = 2000;  // characters of a Discord message

using URLHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// The part of `url`, or empty when it has none.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string value(text);
  curl_free(text);
  return value;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool discordHost(std::string_view host) {
  for (std::string_view known :
       {"discord.com", "discordapp.com", "ptb.discord.com", "canary.discord.com"}) {
    if (host == known) return true;
  }
  return false;
}

// The path with its secret segments hidden: a Discord token (the segment
// after the webhook's id), or everything after the first segment.
std::string redactPath(const std::vector<std::string_view>& segs, bool discord) {
  size_t kept = discord ? 3 : 1;  // "api", "webhooks", the id
  std::string out;
  for (size_t i = 0; i < segs.size() && i < kept; ++i) out += fmt::format("/{}", segs[i]);
  if (segs.size() > kept) out += "/***";
  return out.empty() ? "/" : out;
}

}  // namespace

Result<Webhook> ParseWebhook(std::string_view url) {
  if (url.empty() || hasControl(url) || url.find(' ') != std::string_view::npos) {
    return failf("webhook: not an address");
  }
  URLHandle handle(curl_url(), curl_url_cleanup);
  if (!handle) return failf("webhook: out of memory");
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return failf("webhook: not an address");
  }
  std::string scheme = toLower(part(handle.get(), CURLUPART_SCHEME));
  std::string host = toLower(part(handle.get(), CURLUPART_HOST));
  std::string port = part(handle.get(), CURLUPART_PORT);
  std::vector<std::string_view> segs;
  std::string path = part(handle.get(), CURLUPART_PATH);
  segs = segments(path);
  bool discord = discordHost(host) && segs.size() >= 3 && segs[0] == "api" && segs[1] == "webhooks";
  Webhook hook;
  hook.URL = text;
  hook.Discord = discord;
  hook.Redacted = fmt::format("{}://{}{}{}{}", scheme, host, port.empty() ? "" : ":", port,
                              redactPath(segs, discord));
  if (!part(handle.get(), CURLUPART_QUERY).empty()) hook.Redacted += "?***";
  if (scheme != "http" && scheme != "https") {
    return failf("webhook {}: only http and https addresses", hook.Redacted);
  }
  if (host.empty()) return failf("webhook {}: no host", hook.Redacted);
  return hook;
}

Result<std::vector<Webhook>> LoadWebhooks(const std::string& path) {
  Result<std::string> text = readFile(path);
  if (!text) {
    if (is(text.error(), ErrNotExist)) return std::vector<Webhook>{};
    return fail(text.error());
  }
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return failf("{}: not a JSON object", path);
  auto list = doc.find("webhooks");
  if (list == doc.end()) return std::vector<Webhook>{};
  if (!list->is_array()) return failf("{}: \"webhooks\" is not a list", path);
  std::vector<Webhook> hooks;
  for (size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& item = (*list)[i];
    if (!item.is_string()) return failf("{}: webhook {} is not a text", path, i + 1);
    Result<Webhook> hook = ParseWebhook(item.get<std::string>());
    if (!hook) return fail(wrap(hook.error(), "{}: webhook {}", path, i + 1));
    hooks.push_back(std::move(*hook));
  }
  return hooks;
}

std::string Body(const Webhook& hook, const Message& message) {
  nlohmann::ordered_json body;
  if (hook.Discord) {
    std::string server = message.Server.empty() ? message.Address : message.Server;
    std::string content =
        server.empty() ? message.Text : fmt::format("**{}**: {}", server, message.Text);
    body["content"] = std::string(cutCodePoints(toValidUTF8(content), kDiscordMax));
    body["username"] = "zarvo";
    // Names of players or servers must not ping anyone.
    body["allowed_mentions"] = {{"parse", nlohmann::ordered_json::array()}};
  } else {
    body["kind"] = message.Kind;
    body["text"] = message.Text;
    body["time"] = message.At;
    body["server"] = {{"name", message.Server}, {"address", message.Address}};
  }
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zarvo::alerts
