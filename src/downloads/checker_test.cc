/*
 * Runs the scan on real archives in a temporary folder and the check against a local canned HTTP
 * server. The fixture builds a base and a home tree in which each file exercises one rule of the
 * scan. Both tests scan that tree first; the second passes the found packages on to Checker, so
 * its result indexes rely on the scan's order.
 */
#include "downloads/checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"
#include "httpclient/testing/canned_server.h"

namespace zarvo::downloads {
namespace {

namespace fs = std::filesystem;
using httpclient::testing::CannedServer;

// Writes a ZIP archive holding the named (empty) entries.
void writePk3(const std::string& path, const std::vector<std::string>& entries) {
  fs::create_directories(fs::path(path).parent_path());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const std::string& e : entries) {
    // The final 0 tells libzip not to free the buffer, which is a string literal.
    zip_source_t* src = zip_source_buffer(za, "x", 1, 0);
    ASSERT_GE(zip_file_add(za, e.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // libzip writes the archive only on closing; before this call nothing can be scanned or
  // measured.
  ASSERT_EQ(zip_close(za), 0);
}

int64_t sizeOf(const std::string& path) { return static_cast<int64_t>(fs::file_size(path)); }

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both stock packages hold a map, so only the rule about their names can keep them out.
    writePk3(base_ + "/etmain/pak0.pk3", {"maps/oasis.bsp"});
    writePk3(base_ + "/etmain/mp_bin.pk3", {"maps/x.bsp"});
    writePk3(base_ + "/etmain/maps1.pk3",
             {"maps/oasis.bsp", "MAPS/Goldrush.BSP", "maps/oasis.arena"});
    writePk3(base_ + "/etmain/textures.pk3", {"textures/wall.jpg"});
    // Neither entry lies directly in "maps/", so this package counts as having no maps.
    writePk3(base_ + "/etmain/deep.pk3", {"maps/sub/x.bsp", "maps.bsp"});
    // Shares its name with a stock package but lies in the mod's folder, so the scan must keep it.
    writePk3(home_ + "/legacy/pak0.pk3", {"maps/legacy_map.bsp"});
    writePk3(home_ + "/legacy/dup.pk3", {"maps/dup.bsp", "levelshots/dup.jpg"});
    writePk3(base_ + "/legacy/dup.pk3", {"maps/dup.bsp"});
    // The folder exists already because writePk3 made it for dup.pk3 just above; ofstream would
    // not create it.
    std::ofstream(base_ + "/legacy/broken.pk3") << "not a zip";
  }

  // Must stay ahead of base_ and home_, whose initializers use it: members are initialized in the
  // order of declaration.
  zarvo::testing::TempDir dir_;
  std::string base_ = dir_.file("base");
  std::string home_ = dir_.file("home");
};

TEST_F(DownloadsTest, ScanFindsTheMapPackagesPlayersMayNeed) {
  Scan scan = scanPaks(base_, home_, "legacy");
  // Follows the search order: home/legacy gives dup and pak0, base/legacy adds only the error for
  // broken.pk3, since its dup was seen already, and base/etmain gives maps1.
  std::vector<Pak> want = {
      {"legacy", "dup.pk3", home_ + "/legacy/dup.pk3", sizeOf(home_ + "/legacy/dup.pk3"), {"dup"}},
      {"legacy",
       "pak0.pk3",
       home_ + "/legacy/pak0.pk3",
       sizeOf(home_ + "/legacy/pak0.pk3"),
       {"legacy_map"}},
      {"etmain",
       "maps1.pk3",
       base_ + "/etmain/maps1.pk3",
       sizeOf(base_ + "/etmain/maps1.pk3"),
       {"Goldrush", "oasis"}},
  };
  EXPECT_EQ(scan.Paks, want);
  ASSERT_EQ(scan.Errors.size(), 1u);
  EXPECT_EQ(scan.Errors[0].message(), base_ + "/legacy/broken.pk3: not a zip archive");

  // ordered_json keeps keys in the order they were added, which makes the exact text comparison
  // possible.
  nlohmann::ordered_json j = scan.Paks[2];
  EXPECT_EQ(j.dump(), R"({"dir":"etmain","name":"maps1.pk3","path":")" + base_ +
                          R"(/etmain/maps1.pk3","size":)" + std::to_string(want[2].Size) +
                          R"(,"maps":["Goldrush","oasis"]})");

  // Without a mod only etmain is searched; a missing folder is no error.
  Scan plain = scanPaks(base_, dir_.file("nohome"), "etmain");
  ASSERT_EQ(plain.Paks.size(), 1u);
  EXPECT_EQ(plain.Paks[0].Name, "maps1.pk3");
  // broken.pk3 lies under legacy, which this scan does not visit.
  EXPECT_TRUE(plain.Errors.empty());
}

TEST_F(DownloadsTest, CheckAsksTheServerForEachPackage) {
  Scan scan = scanPaks(base_, home_, "legacy");
  ASSERT_EQ(scan.Paks.size(), 3u);
  // The first answer has no Content-Length, the second tells the true size, and maps1.pk3 is left
  // unlisted to get a 404.
  CannedServer server({
      {"/et/legacy/dup.pk3", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {"/et/legacy/pak0.pk3",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(scan.Paks[1].Size) + "\r\n\r\n"},
  });
  std::vector<Pak> paks = scan.Paks;
  Pak wrong = paks[1];
  // Same path as paks[1] but one byte larger than the length served, so a 200 must still end as a
  // problem.
  wrong.Size += 1;
  paks.push_back(wrong);
  Checker checker({std::make_shared<httpclient::Curl>(), std::chrono::seconds(10), 2});
  // The two trailing slashes must vanish from the URLs, as the checks of URL below show.
  std::vector<Result> results = checker.Check(Context::background(), server.url() + "/et//", paks);
  ASSERT_EQ(results.size(), 4u);

  EXPECT_EQ(results[0].URL, server.url() + "/et/legacy/dup.pk3");
  EXPECT_TRUE(results[0].Available);
  EXPECT_EQ(results[0].RemoteSize, -1);
  EXPECT_TRUE(results[1].Available) << results[1].Problem;
  EXPECT_EQ(results[1].Status, 200);
  EXPECT_FALSE(results[2].Available);
  EXPECT_EQ(results[2].Status, 404);
  EXPECT_EQ(results[2].Problem, "HTTP 404 Not Found");
  EXPECT_EQ(results[3].Problem, fmt::format("{} bytes here, {} on the download server: not the "
                                            "same pk3",
                                            wrong.Size, wrong.Size - 1));
  nlohmann::ordered_json j = results[2];
  EXPECT_EQ(j["url"], server.url() + "/et/etmain/maps1.pk3");
  EXPECT_EQ(j["status"], 404);
  // The key is left out only for a length of 0, so this also shows that the 404 did not leave -1.
  EXPECT_FALSE(j.contains("remote_size"));
  EXPECT_EQ(j["problem"], "HTTP 404 Not Found");

  // No server: the error names the request.
  std::vector<Result> none = checker.Check(Context::background(), "http://127.0.0.1:1", {paks[0]});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].Available);
  EXPECT_EQ(none[0].Status, 0);
  // Only the start is compared; the rest is the text of the connection failure.
  EXPECT_TRUE(none[0].Problem.starts_with("HEAD http://127.0.0.1:1/legacy/dup.pk3: "))
      << none[0].Problem;
}

}  // namespace
}  // namespace zarvo::downloads
