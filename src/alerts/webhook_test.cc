#include "alerts/webhook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"

namespace zarvo::alerts {
namespace {

TEST(ParseWebhook, RedactsEverySecretPartAndSpotsDiscord) {
  struct Case {
    std::string url;
    std::string redacted;
    bool discord;
  };
  const Case cases[] = {
      {"https://discord.com/api/webhooks/123/TOKEN-x_y", "https://discord.com/api/webhooks/123/***",
       true},
      {"https://DiscordApp.com/api/webhooks/9/tok?wait=true",
       "https://discordapp.com/api/webhooks/9/***?***", true},
      {"https://discord.com/channels/1/2", "https://discord.com/channels/***", false},
      {"https://discord.com.evil.example/api/webhooks/1/tok",
       "https://discord.com.evil.example/api/***", false},
      {"http://user:pass@127.0.0.1:8080/hook?key=abc", "http://127.0.0.1:8080/hook?***", false},
      {"https://hooks.example.org/services/T0/B0/secret", "https://hooks.example.org/services/***",
       false},
      {"http://example.org", "http://example.org/", false},
  };
  for (const Case& c : cases) {
    Result<Webhook> hook = ParseWebhook(c.url);
    ASSERT_TRUE(hook) << c.url << ": " << hook.error().message();
    EXPECT_EQ(hook->Redacted, c.redacted) << c.url;
    EXPECT_EQ(hook->Discord, c.discord) << c.url;
    EXPECT_EQ(hook->URL, c.url);
  }
}

TEST(ParseWebhook, RefusesWhatIsNotAnHttpAddressWithoutShowingIt) {
  for (std::string url : {"", "ftp://user:sekrit@example.org/x", "file:///etc/passwd", "sekrit",
                          "http://", "https://example.org/a b", "https://example.org/\r\nX: sekrit",
                          "gopher://example.org/x/sekrit"}) {
    Result<Webhook> hook = ParseWebhook(url);
    ASSERT_FALSE(hook) << url;
    EXPECT_EQ(hook.error().message().find("sekrit"), std::string::npos) << hook.error().message();
  }
  EXPECT_EQ(ParseWebhook("ftp://u:sekrit@example.org/x?y").error().message(),
            "webhook ftp://example.org/x?***: only http and https addresses");
}

TEST(LoadWebhooks, ReadsTheListAndNamesABadEntryByPlace) {
  testing::TempDir dir;
  std::string path = dir.path() + "/alerts.json";
  EXPECT_TRUE(LoadWebhooks(path).value().empty());  // no file: none
  std::ofstream(path) << R"({"webhooks": ["https://example.org/a", "http://127.0.0.1:1/b"]})";
  Result<std::vector<Webhook>> hooks = LoadWebhooks(path);
  ASSERT_TRUE(hooks);
  ASSERT_EQ(hooks->size(), 2u);
  EXPECT_EQ((*hooks)[1].URL, "http://127.0.0.1:1/b");

  for (std::string text : {R"({"webhooks": ["https://a.example", "ftp://x.example/tok"]})",
                           R"({"webhooks": "https://a.example"})", "[1]", "{"}) {
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_FALSE(LoadWebhooks(path)) << text;
  }
  std::ofstream(path, std::ios::trunc) << R"({"webhooks": ["https://a.example", 7]})";
  EXPECT_EQ(LoadWebhooks(path).error().message(), path + ": webhook 2 is not a text");
}

TEST(Body, DiscordGetsContentWithoutMentionsOthersGetTheRecord) {
  Message message{.Kind = "crashed",
                  .Text = "@everyone the game ended",
                  .At = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)),
                  .Server = "Clan Server",
                  .Address = "203.0.113.5:27960"};
  Webhook discord = ParseWebhook("https://discord.com/api/webhooks/1/t").value();
  nlohmann::json body = nlohmann::json::parse(Body(discord, message));
  EXPECT_EQ(body["content"], "**Clan Server**: @everyone the game ended");
  EXPECT_EQ(body["allowed_mentions"], nlohmann::json::parse(R"({"parse": []})"));

  Webhook plain = ParseWebhook("https://example.org/hook").value();
  EXPECT_EQ(nlohmann::json::parse(Body(plain, message)), nlohmann::json::parse(R"({
    "kind": "crashed", "text": "@everyone the game ended", "time": "2027-01-15T08:00:00Z",
    "server": {"name": "Clan Server", "address": "203.0.113.5:27960"}})"));

  message.Text = std::string(3000, 'x') + "\xff";
  nlohmann::json long_body = nlohmann::json::parse(Body(discord, message));
  EXPECT_EQ(long_body["content"].get<std::string>().size(), 2000u);
}

}  // namespace
}  // namespace zarvo::alerts
