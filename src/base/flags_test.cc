/*
 * Runs FlagSet over argument lists and checks the bound variables, the leftover arguments, the
 * outcome and the exact text printed. ServeFlags bundles variables, an output stream and a set
 * with the flags registered; the table tests build a new one for each case, since parse is meant
 * to be called once and changes the variables. Smaller sets cover list defaults, multi-line help
 * and a custom header.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A few flags of each kind, with the defaults a command would have.
struct ServeFlags {
  // The initial values become the defaults when the constructor registers the flags, so changing
  // one here can also change the listing text expected below.
  std::string base = "/usr/lib/et";
  std::string ip;
  int port = 27960;
  int64_t big = 0;
  bool punkbuster = true;
  bool heartbeat = false;
  Duration ttl = 12h;
  std::vector<std::string> sets;
  std::ostringstream out;
  // Declared after out: the set keeps a reference to the stream, and members are destroyed in
  // reverse order, so the stream outlives it.
  FlagSet flags{"serve", out};

  ServeFlags() {
    flags.text("et-base", &base, "fs_basepath: the engine binary and etmain");
    flags.text("ip", &ip, "net_ip: address to bind (default all)");
    flags.integer("port", &port, "net_port");
    flags.integer("big", &big, "a wide integer");
    flags.boolean("punkbuster", &punkbuster, "sv_punkbuster");
    flags.boolean("heartbeat", &heartbeat, "etded heartbeats the masters itself");
    flags.duration("session-ttl", &ttl, "UI session lifetime");
    flags.list("set", &sets, "cvar=value applied after --config, repeatable");
  }
};

TEST(FlagsTest, AcceptsEveryForm) {
  struct Case {
    Args args;
    std::function<void(const ServeFlags&)> check;
    Args extra;
  } cases[] = {
      {{"-port=1"}, [](const ServeFlags& f) { EXPECT_EQ(f.port, 1); }, {}},
      {{"--port", "1"}, [](const ServeFlags& f) { EXPECT_EQ(f.port, 1); }, {}},
      {{"-port", "-5"}, [](const ServeFlags& f) { EXPECT_EQ(f.port, -5); }, {}},
      {{"--ip="}, [](const ServeFlags& f) { EXPECT_EQ(f.ip, ""); }, {}},
      {{"--et-base", "/opt/et", "-ip", "::1"},
       [](const ServeFlags& f) {
         EXPECT_EQ(f.base, "/opt/et");
         EXPECT_EQ(f.ip, "::1");
       },
       {}},
      {{"-punkbuster=false"}, [](const ServeFlags& f) { EXPECT_FALSE(f.punkbuster); }, {}},
      {{"--heartbeat"}, [](const ServeFlags& f) { EXPECT_TRUE(f.heartbeat); }, {}},
      {{"-heartbeat=T", "-punkbuster=0"},
       [](const ServeFlags& f) {
         EXPECT_TRUE(f.heartbeat);
         EXPECT_FALSE(f.punkbuster);
       },
       {}},
      // A boolean takes no next argument: "false" is the first extra one.
      {{"-punkbuster", "false", "-port=1"},
       [](const ServeFlags& f) {
         EXPECT_TRUE(f.punkbuster);
         // Still the default, because "false" ended the parsing before -port=1 was reached.
         EXPECT_EQ(f.port, 27960);
       },
       {"false", "-port=1"}},
      {{"-port=1", "--", "+set", "g_gametype", "4"},
       [](const ServeFlags& f) { EXPECT_EQ(f.port, 1); },
       {"+set", "g_gametype", "4"}},
      {{"--", "--port=1"}, [](const ServeFlags& f) { EXPECT_EQ(f.port, 27960); }, {"--port=1"}},
      {{"-", "-port=1"}, [](const ServeFlags&) {}, {"-", "-port=1"}},
      {{"--set", "a=1", "--set", "b=x=2", "-set=c="},
       [](const ServeFlags& f) {
         // The name ends at the first '=', and with --set the whole next argument is the value, so
         // the later '=' signs stay in the text.
         EXPECT_EQ(f.sets, (Args{"a=1", "b=x=2", "c="}));
       },
       {}},
      {{"-session-ttl", "1h30m"}, [](const ServeFlags& f) { EXPECT_EQ(f.ttl, 90min); }, {}},
      {{"-big=-9223372036854775808"},
       [](const ServeFlags& f) { EXPECT_EQ(f.big, std::numeric_limits<int64_t>::min()); },
       {}},
      {{"-port", "+7", "-port", "8"}, [](const ServeFlags& f) { EXPECT_EQ(f.port, 8); }, {}},
  };
  for (const Case& c : cases) {
    std::string shown = ::testing::PrintToString(c.args);
    ServeFlags f;
    FlagParse parsed = f.flags.parse(c.args);
    ASSERT_TRUE(parsed.ok()) << shown << ": " << parsed.error;
    c.check(f);
    EXPECT_EQ(f.flags.args(), c.extra) << shown;
    // A successful parse writes nothing; output belongs to help and errors.
    EXPECT_EQ(f.out.str(), "") << shown;
  }
}

// The range cases cover both widths: 3000000000 fits 64 bits but not an int, and
// 9223372036854775808 is one above the int64_t maximum. "+-1" guards the rule that only one sign
// is allowed.
TEST(FlagsTest, RefusesWithTheErrorAndTheListing) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port=abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port", ""}, R"(invalid value "" for flag -port: parse error)"},
      {{"-port=1.5"}, R"(invalid value "1.5" for flag -port: parse error)"},
      {{"-port=+-1"}, R"(invalid value "+-1" for flag -port: parse error)"},
      {{"-port=3000000000"}, R"(invalid value "3000000000" for flag -port: value out of range)"},
      {{"-big=9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -big: value out of range)"},
      {{"-punkbuster=maybe"}, R"(invalid boolean value "maybe" for -punkbuster: parse error)"},
      {{"-session-ttl=5"},
       R"(invalid value "5" for flag -session-ttl: time: missing unit in duration "5")"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const Case& c : cases) {
    ServeFlags f;
    FlagParse parsed = f.flags.parse(c.args);
    EXPECT_EQ(parsed.kind, FlagParse::Kind::kError) << c.error;
    EXPECT_EQ(parsed.exitStatus(), 2);
    EXPECT_EQ(parsed.error, c.error);
    // The stream gets the error on its own line, then the header, then the listing. Comparing with
    // listing() leaves its exact text to the listing test.
    EXPECT_EQ(f.out.str(), c.error + "\nUsage of serve:\n" + f.flags.listing());
  }
}

// -port=1 comes before the unknown flag and is kept; there is no rollback. isSet draws the same
// line: true for port, false for ip, which was never read.
TEST(FlagsTest, ParsingStopsAtTheFirstError) {
  ServeFlags f;
  FlagParse parsed = f.flags.parse({"-port=1", "-x", "-ip=1.2.3.4"});
  EXPECT_FALSE(parsed.ok());
  EXPECT_EQ(f.port, 1);
  EXPECT_EQ(f.ip, "") << "nothing after the error is set";
  EXPECT_TRUE(f.flags.isSet("port"));
  EXPECT_FALSE(f.flags.isSet("ip"));
}

TEST(FlagsTest, HelpPrintsTheUsageAndSucceedsWithStatusZero) {
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    ServeFlags f;
    // The unknown -x comes after the help flag, so it is not reached and the outcome is help
    // rather than an error.
    FlagParse parsed = f.flags.parse({"-port=1", help, "-x"});
    EXPECT_EQ(parsed.kind, FlagParse::Kind::kHelp) << help;
    EXPECT_EQ(parsed.exitStatus(), 0);
    // port is already 1 here, yet the listing shows 27960, as default texts are fixed at
    // registration.
    EXPECT_EQ(f.out.str(), "Usage of serve:\n" + f.flags.listing()) << help;
  }
}

// ip, big and heartbeat start empty, zero or false and so show no generated default; the "(default
// all)" of ip is part of its help text. punkbuster has no type word because it is a boolean, and
// 12h is written as 12h0m0s.
TEST(FlagsTest, ListingShowsTypesHelpAndDefaultsThatAreNotZero) {
  ServeFlags f;
  EXPECT_EQ(f.flags.listing(),
            "  -et-base string\n"
            "\tfs_basepath: the engine binary and etmain (default \"/usr/lib/et\")\n"
            "  -ip string\n"
            "\tnet_ip: address to bind (default all)\n"
            "  -port int\n"
            "\tnet_port (default 27960)\n"
            "  -big int\n"
            "\ta wide integer\n"
            "  -punkbuster\n"
            "\tsv_punkbuster (default true)\n"
            "  -heartbeat\n"
            "\tetded heartbeats the masters itself\n"
            "  -session-ttl duration\n"
            "\tUI session lifetime (default 12h0m0s)\n"
            "  -set value\n"
            "\tcvar=value applied after --config, repeatable\n");
}

TEST(FlagsTest, ListValuesReplaceTheirDefault) {
  std::vector<std::string> masters = {"a:27950", "b:27950"};
  std::ostringstream out;
  FlagSet flags("check", out);
  flags.list("master", &masters, "master server host:port, repeatable");
  EXPECT_EQ(flags.listing(),
            "  -master value\n\tmaster server host:port, repeatable (default a:27950,b:27950)\n");
  // The first -master removes both defaults and stores c:1; the second finds the flag already
  // given and appends d:2.
  ASSERT_TRUE(flags.parse({"-master", "c:1", "-master=d:2"}).ok());
  EXPECT_EQ(masters, (Args{"c:1", "d:2"}));
  EXPECT_TRUE(flags.isSet("master"));
}

TEST(FlagsTest, CustomUsageHeaderAndMultiLineHelp) {
  bool force = false;
  std::ostringstream out;
  FlagSet flags("passwd", out);
  // The line feed in the help must come out as a line feed and a tab, so the second line lines up
  // with the first.
  flags.boolean("force", &force, "accept a short password\nor a weak one");
  flags.setUsageHeader("Usage: zarvo passwd [--force] <user>\n");
  EXPECT_EQ(flags.parse({"-h"}).kind, FlagParse::Kind::kHelp);
  EXPECT_EQ(out.str(),
            "Usage: zarvo passwd [--force] <user>\n"
            "  -force\n\taccept a short password\n\tor a weak one\n");
  EXPECT_EQ(flags.name(), "passwd");
}

}  // namespace
}  // namespace zarvo
