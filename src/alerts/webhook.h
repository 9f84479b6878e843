// Webhook addresses for alerts: checked at start, shown only in a redacted
// form, and the message body each kind of receiver takes.
//
//   Result<alerts::Webhook> hook = alerts::ParseWebhook(url);
//   if (!hook) ...                     // the error never holds the secret parts
//   log.info("alerts to", {{"webhook", hook->Redacted}});
//   std::string body = alerts::Body(*hook, message);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/jsontime.h"

namespace zarvo::alerts {

// One place to send alerts to.
struct Webhook {
  std::string URL;  // as given; holds secrets: never logged or shown
  // The address without its secrets: no user or password, "***" for the
  // query, for a Discord token and for every path segment after the first
  // of other receivers ("https://hooks.example.org/services/***").
  std::string Redacted;
  bool Discord = false;  // discord.com or discordapp.com, /api/webhooks/...
};

// Checks an http or https address with a host. Errors name the address
// only in its redacted form, or not at all when it is no address.
Result<Webhook> ParseWebhook(std::string_view url);

// The webhooks of the settings file at `path` ({"webhooks": ["https://..."]}).
// No file: none. Errors: unreadable file, bad JSON, a bad address (by its
// place in the list).
Result<std::vector<Webhook>> LoadWebhooks(const std::string& path);

// What an alert says.
struct Message {
  std::string Kind;  // "crashed", "backoff_max", ... (see sender.h)
  std::string Text;
  Time At;
  std::string Server;   // the server's name, colour codes removed; may be empty
  std::string Address;  // the server's address, "host:port"; may be empty
};

// The request body for the webhook: {"content": ...} with mentions turned
// off for Discord (at most 2000 characters), else {"kind", "text", "time",
// "server": {"name", "address"}}.
std::string Body(const Webhook& hook, const Message& message);

}  // namespace zarvo::alerts
