/*
 * Checks redactText on whole messages, each with its exact expected result, and secretName on
 * names that do and do not count as secret.
 */
#include "base/redact.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(RedactText, HidesURLsUserPartsQueriesAndSecretValuesAnywhereInAText) {
  // The first row loses "bob:pw" as well as the query together with its fragment, but keeps host,
  // port and path. Rows without a secret must come back unchanged, including "://odd", which has
  // no scheme.
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"http://bob:pw@relay.example:8080/r?token=abc#frag", "http://***@relay.example:8080/r?***"},
      {"relay: url \"https://bob:pw@host/x?k=v\": refused (502)",
       "relay: url \"https://***@host/x?***\": refused (502)"},
      {"two: http://a:b@h1/p and ftp://c@h2?q=1 end",
       "two: http://***@h1/p and ftp://***@h2?*** end"},
      {"http://host:8080/path", "http://host:8080/path"},
      {"password=hunter2 user=bob token=t1&x=2", "password=*** user=bob token=***&x=2"},
      {"set g_password=\"abc\"", "set g_password=\"abc\""},  // a quoted value is not a word
      {"api_key=123, name=x; Cookie=zarvo_session=abc", "api_key=***, name=x; Cookie=***"},
      {"no secrets here: a=b 50% ://odd", "no secrets here: a=b 50% ://odd"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactText(c.text), c.want) << c.text;
    // Hiding again changes nothing.
    EXPECT_EQ(redactText(redactText(c.text)), c.want) << c.text;
  }
}

TEST(SecretName, KnowsTheWordsOfSecrets) {
  // The mixed case of "X-Auth" and "API_KEY" shows that names are compared without regard to case.
  for (std::string_view name : {"password", "X-Auth", "relayToken", "API_KEY", "proof", "cookie"}) {
    EXPECT_TRUE(secretName(name)) << name;
  }
  for (std::string_view name : {"user", "url", "port", "reason"}) {
    EXPECT_FALSE(secretName(name)) << name;
  }
}

}  // namespace
}  // namespace zarvo
