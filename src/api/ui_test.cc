// The web interface's files, and the embedded tree the program ships.
#include <gtest/gtest.h>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "web/webfiles.h"

namespace zarvo::api {
namespace {

using testing::Reply;
using testing::send;

// Compared as one whole string, so reordering the directives or changing their spacing fails the
// test too. The standard Alpine.js build compiles the expressions in its attributes at run time,
// which script-src refuses without 'unsafe-eval'.
const std::string kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self'; img-src 'self' "
    "data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Runs requests against an API that serves a small in-memory tree in place of the embedded one.
// Members are destroyed in reverse order, so the handler goes first, then the API it came from,
// then the fakes behind the configuration; keep that order when adding members.
class UI : public ::testing::Test {
 protected:
  UI() {
    Config cfg = fakes_.config();
    // The tree has to be in the configuration before the API is built from it. data.bin gives its
    // length because a plain literal would end at its leading NUL and come out empty, and
    // empty/.keep makes a folder that has no index page.
    cfg.UI = std::make_shared<FileTree>(FileTree::Files{
        {"index.html", "<p>start</p>"},
        {"js/app.js", "app()"},
        {"css/app.css", "p{}"},
        {"img/logo.svg", "<svg/>"},
        {"docs/index.html", "<p>docs</p>"},
        {"data.bin", std::string_view("\0\1", 2)},
        {"empty/.keep", ""},
    });
    api_ = std::make_unique<API>(std::move(cfg));
    handler_ = api_->Handler();
  }

  testing::Fakes fakes_;
  std::unique_ptr<API> api_;
  HandlerFunc handler_;
};

// Each target stands for one file type or one way to reach an index page; "/?x=1" shows that a
// query does not change which file is served. The .bin file has no more specific type and falls
// back to application/octet-stream.
TEST_F(UI, ServesFilesWithTheirTypeAndHeaders) {
  struct Case {
    std::string target;
    std::string body, type;
  } cases[] = {
      {"/", "<p>start</p>", "text/html; charset=utf-8"},
      {"/?x=1", "<p>start</p>", "text/html; charset=utf-8"},
      {"/js/app.js", "app()", "text/javascript; charset=utf-8"},
      {"/css/app.css", "p{}", "text/css; charset=utf-8"},
      {"/img/logo.svg", "<svg/>", "image/svg+xml"},
      {"/docs/", "<p>docs</p>", "text/html; charset=utf-8"},
      {"/data.bin", std::string("\0\1", 2), "application/octet-stream"},
  };
  for (const Case& c : cases) {
    Reply r = send(handler_, "GET", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.header("Content-Security-Policy"), kPolicy);
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    // The value alone need not reveal a second Cache-Control line, so the count is checked as
    // well.
    EXPECT_EQ(r.headerCount("Cache-Control"), 1u);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(send(handler_, "HEAD", "/js/app.js").status, 200);
}

// A folder without its slash redirects even when it has no index page: "/js" gives 301 to "/js/",
// which then gives 404. Unknown paths get a 404 and not the start page, and a redirect keeps the
// query, as "/docs?a=b" shows.
TEST_F(UI, RedirectsFoldersAndIndexPagesAndHasNoFallback) {
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/docs", 301, "/docs/"},  {"/docs?a=b", 301, "/docs/?a=b"},
      {"/index.html", 301, "/"}, {"/docs/index.html", 301, "/docs/"},
      {"/empty/", 404, ""},      {"/missing", 404, ""},
      {"/missing/", 404, ""},    {"/js", 301, "/js/"},
      {"/js/", 404, ""},         {"/api/v1/unknown", 404, ""},
  };
  for (const Case& c : cases) {
    Reply r = send(handler_, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    // The exact body tells this 404 from an index page or some other error text sent with the same
    // status.
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
    }
  }
}

// Builds its own API, since the fixture's tree has no entry with a gzip copy. "GZIPPED" is not
// real gzip data; it only lets the body show which copy was sent.
TEST_F(UI, RevalidatesByETagAndSendsTheGzipCopyToWhoTakesIt) {
  Config cfg = fakes_.config();
  cfg.UI = std::make_shared<FileTree>(FileTree::Files{
      {"app.js", FileTree::Entry("app()", "GZIPPED")},
      {"same.js", FileTree::Entry("app()")},
      {"other.js", FileTree::Entry("app();")},
  });
  API api(std::move(cfg));
  HandlerFunc handler = api.Handler();
  Reply plain = send(handler, "GET", "/app.js");
  std::string etag = plain.header("ETag");
  // Two quotes around 32 characters make 34. It is an ASSERT because the If-None-Match cases below
  // are built from this tag.
  ASSERT_EQ(etag.size(), 34u) << etag;
  EXPECT_TRUE(etag.starts_with('"') && etag.ends_with('"'));
  // The tag follows the plain content and not the path or the presence of a gzip copy, so app.js
  // and same.js agree, while one added semicolon in other.js changes it.
  EXPECT_EQ(send(handler, "GET", "/same.js").header("ETag"), etag);
  EXPECT_NE(send(handler, "GET", "/other.js").header("ETag"), etag);
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(send(handler, "GET", "/same.js").header("Vary"), "");  // one copy only

  // An explicit "gzip;q=0" outweighs a later "*", and "gzipx" must not match as a prefix. For
  // If-None-Match, a weak tag, a list holding the tag and "*" all give 304 with no body, but the
  // first 20 characters of the tag do not.
  struct Case {
    std::string header, value;
    int status;
    std::string body, encoding;
  } cases[] = {
      {"", "", 200, "app()", ""},
      {"Accept-Encoding", "gzip, deflate, br", 200, "GZIPPED", "gzip"},
      {"Accept-Encoding", "GZIP;q=0.5", 200, "GZIPPED", "gzip"},
      {"Accept-Encoding", "br, *", 200, "GZIPPED", "gzip"},
      {"Accept-Encoding", "gzip;q=0, *", 200, "app()", ""},
      {"Accept-Encoding", "*;q=0", 200, "app()", ""},
      {"Accept-Encoding", "identity", 200, "app()", ""},
      {"Accept-Encoding", "gzipx", 200, "app()", ""},
      {"If-None-Match", etag, 304, "", ""},
      {"If-None-Match", "W/" + etag, 304, "", ""},
      {"If-None-Match", "\"abc\", " + etag, 304, "", ""},
      {"If-None-Match", "*", 304, "", ""},
      {"If-None-Match", "\"abc\"", 200, "app()", ""},
      {"If-None-Match", etag.substr(0, 20), 200, "app()", ""},
  };
  for (const Case& c : cases) {
    testing::Headers headers;
    // An empty name marks the case that sends no extra header.
    if (!c.header.empty()) headers.push_back({c.header, c.value});
    Reply r = send(handler, "GET", "/app.js", headers);
    EXPECT_EQ(r.status, c.status) << c.header << ": " << c.value;
    EXPECT_EQ(r.body, c.body) << c.header << ": " << c.value;
    EXPECT_EQ(r.header("Content-Encoding"), c.encoding) << c.header << ": " << c.value;
    // Both copies and the 304 carry the same tag, so a client can revalidate whichever copy it
    // holds.
    EXPECT_EQ(r.header("ETag"), etag) << c.header << ": " << c.value;
  }
}

TEST(EmbeddedFiles, HoldTheInterfaceAndWhatTheBuildMade) {
  // Sub makes paths relative to the folder, so "static/index.html" is looked up as "index.html".
  FileTree ui = FileTree::of(web::EmbeddedFiles()).Sub("static");
  std::optional<std::string_view> index = ui.File("index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<title>zarvo</title>"), std::string_view::npos);
  // The page, the stylesheet and the scripts (Alpine.js bundled in) are
  // made at build time.
  for (std::string_view made : {"index.html", "app.css", "js/main.js"}) {
    const FileTree::Entry* file = ui.Find(made);
    ASSERT_TRUE(file) << made;
    // A size floor catches a build step that left an empty or stub file behind.
    EXPECT_GT(file->data.size(), 100u) << made;
    // A gzip copy: the magic bytes, and smaller.
    EXPECT_TRUE(file->gzip.starts_with("\x1f\x8b")) << made;
    EXPECT_LT(file->gzip.size(), file->data.size()) << made;
  }
  // Nothing is loaded from elsewhere (an address may show as a field's
  // example), and no script or style is inline.
  for (std::string_view from : {"src=\"http", "href=\"http", "src=\"//", "href=\"//", "url(http"}) {
    EXPECT_EQ(index->find(from), std::string_view::npos) << from;
  }
  // The closing bracket lets tags with attributes, such as a script with a src, pass; "<style" is
  // left open so that it matches with or without attributes.
  EXPECT_EQ(index->find("<script>"), std::string_view::npos);
  EXPECT_EQ(index->find("<style"), std::string_view::npos);
  EXPECT_EQ(index->find(" style="), std::string_view::npos);
  // A path outside static/ would be embedded but out of reach of the Sub call above.
  for (const web::EmbeddedFile& f : web::EmbeddedFiles()) {
    EXPECT_TRUE(f.path.starts_with("static/")) << f.path;
  }
}

}  // namespace
}  // namespace zarvo::api
