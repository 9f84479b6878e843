/*
 * Runs the download checks against real files: the fixture builds base and home folders in a
 * temporary directory, config() writes the server configuration, pk3() makes small zip packages,
 * and a canned HTTP server stands in for the download host. Expected results are compared as whole
 * lists, so an extra line or another order fails too. linkURL is tested on its own with a table.
 */
#include "app/downloads.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "control/kept_file.h"
#include "httpclient/testing/canned_server.h"

namespace zarvo::app {
namespace {

namespace fs = std::filesystem;
using httpclient::testing::CannedServer;

class DownloadsCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opts_.Base = dir_.file("base");
    opts_.Home = dir_.file("home");
    opts_.Mod = "legacy";
    fs::create_directories(opts_.Home + "/etmain");
    fs::create_directories(opts_.Base + "/etmain");
  }

  // Replaces the file as a whole, and closes it at the end of the statement so that the check
  // reads the full text. The folder comes from SetUp.
  void config(const std::string& text) { std::ofstream(opts_.Home + "/etmain/server.cfg") << text; }
  // A failed ASSERT in this helper leaves the helper, not the test that called it.
  void pk3(const std::string& path, const std::string& map) {
    fs::create_directories(fs::path(path).parent_path());
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // The map's name is taken from the maps/<name>.bsp entry, so one byte of content is enough.
    // The last 0 tells libzip not to free the buffer; it reads it in zip_close, and a literal is
    // still there by then.
    ASSERT_GE(
        zip_file_add(za, ("maps/" + map + ".bsp").c_str(), zip_source_buffer(za, "x", 1, 0), 0), 0);
    ASSERT_EQ(zip_close(za), 0);
  }
  // A reply of headers alone, with the package's true size as its length. The file must exist
  // already, so the tests call pk3() before they build the server.
  std::string sized(const std::string& path) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fs::file_size(path)) + "\r\n\r\n";
  }
  std::vector<preflight::CheckResult> check(const std::string& flag = "") {
    return checkDownloads(Context::background(), newDownloadChecker(), flag, opts_);
  }

  zarvo::testing::TempDir dir_;
  etserver::Options opts_;
};

using Results = std::vector<preflight::CheckResult>;

TEST_F(DownloadsCheckTest, TheURLInForce) {
  config("");
  EXPECT_EQ(check(), (Results{{"downloads", "info",
                               "no download URL (sv_wwwBaseURL, --download-url): not checked"}}));

  config("set sv_wwwBaseURL \"http://dl.example/et\"\nset sv_wwwDownload 1\n");
  DownloadURL in_force = downloadURL("", opts_);
  EXPECT_EQ(in_force.url, "http://dl.example/et");
  EXPECT_TRUE(in_force.enabled);
  EXPECT_EQ(downloadURL("http://other/et", opts_).url, "http://other/et");
  // The folders are listed in search order: the mod before etmain, and home before base within
  // each.
  EXPECT_EQ(
      check(),
      (Results{{"downloads", "info",
                "no map pk3 besides the stock ones in " + opts_.Home + "/legacy, " + opts_.Base +
                    "/legacy, " + opts_.Home + "/etmain, " + opts_.Base + "/etmain"}}));
}

TEST_F(DownloadsCheckTest, TheKeptURLWinsOverTheConfiguration) {
  config("set sv_wwwBaseURL \"http://dl.example/et\"\nset sv_wwwDownload 1\n");
  control::Kept kept;
  kept.Download = "";  // turned off in the web interface
  ASSERT_TRUE(control::KeptFile(opts_.KeptPath()).Save(kept));
  // Kept as empty differs from nullopt: it turns downloads off, although the configuration has a
  // URL and sv_wwwDownload 1.
  EXPECT_EQ(keptDownload(opts_), "");
  DownloadURL off = downloadURL("", opts_);
  EXPECT_EQ(off.url, "");
  EXPECT_FALSE(off.enabled);

  kept.Download = "https://kept.example/et";
  ASSERT_TRUE(control::KeptFile(opts_.KeptPath()).Save(kept));
  EXPECT_EQ(downloadURL("", opts_).url, "https://kept.example/et");
  // The link and the check agree on which URL wins.
  EXPECT_EQ(downloadLink("", opts_)(), "https://kept.example/et");

  // The saved file is still on disk; an empty Kept name is what stops it from being read.
  opts_.Kept = "";  // no kept file: the configuration's
  EXPECT_EQ(keptDownload(opts_), std::nullopt);
  EXPECT_EQ(downloadURL("", opts_).url, "http://dl.example/et");
}

TEST_F(DownloadsCheckTest, OneLinePerPackageAndASummary) {
  pk3(opts_.Home + "/legacy/maps_a.pk3", "adlernest");
  pk3(opts_.Base + "/etmain/maps_b.pk3", "oasis");
  CannedServer server({{"/et/legacy/maps_a.pk3", sized(opts_.Home + "/legacy/maps_a.pk3")},
                       {"/et/etmain/maps_b.pk3", sized(opts_.Base + "/etmain/maps_b.pk3")}});
  config("set sv_wwwBaseURL " + server.url() + "/et\nset sv_wwwDownload 0\n");
  EXPECT_EQ(check(),
            (Results{{"downloads", "warn",
                      "sv_wwwDownload is not 1: clients download over UDP from the game server, "
                      "not from " +
                          server.url() + "/et"},
                     {"downloads", "ok", "legacy/maps_a.pk3 (adlernest)"},
                     {"downloads", "ok", "etmain/maps_b.pk3 (oasis)"},
                     {"downloads", "ok", "2 map pk3 downloadable from " + server.url() + "/et"}}));

  // The flag wins over the configuration: nothing is there.
  Results missing = check(server.url() + "/elsewhere");
  ASSERT_EQ(missing.size(), 4u);
  EXPECT_EQ(missing[1].status, "warn");
  EXPECT_EQ(missing[1].detail, "legacy/maps_a.pk3 (adlernest) not downloadable: " + server.url() +
                                   "/elsewhere/legacy/maps_a.pk3: HTTP 404 Not Found");
  EXPECT_EQ(missing[3].detail, "2/2 map pk3 not downloadable from " + server.url() + "/elsewhere");
}

// Port, path and query come back unchanged; another scheme, a missing scheme and a missing host
// each give "".
TEST(LinkURLTest, OnlyHTTPURLsWithAHost) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"http://dl.example/et", "http://dl.example/et"},
      {"https://dl.example:8443/et/?x=1", "https://dl.example:8443/et/?x=1"},
      {"ftp://dl.example/et", ""},
      {"dl.example/et", ""},
      {"http://", ""},
      {"", ""},
      {"javascript:alert(1)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linkURL(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zarvo::app
