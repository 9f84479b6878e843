// A read-only tree of files held in memory: the web interface's files,
// embedded into the program at build time.
//
//   api::FileTree all = api::FileTree::of(web::EmbeddedFiles());
//   api::FileTree ui = all.Sub("static");
//   std::optional<std::string_view> page = ui.File("index.html");
//
// Each file carries a strong validator made from its content (its ETag) and,
// when the build made one, a gzip copy of its bytes.
//
// A plain value; its bytes are views of memory that must outlive it (the
// program's embedded arrays). Safe to read from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::api {

class FileTree {
 public:
  struct Entry {
    // The ETag is made here from `data`.
    Entry(std::string_view bytes, std::string_view packed = {});
    Entry(const char* bytes) : Entry(std::string_view(bytes)) {}
    std::string_view data;
    std::string_view gzip;  // empty when there is no compressed copy
    std::string etag;       // quoted: "\"<hex>\""
  };
  using Files = std::map<std::string, Entry, std::less<>>;

  FileTree() = default;
  // `files` maps slash-separated relative paths ("js/app.js", no leading
  // or doubled slash, no dot segment) to their bytes.
  explicit FileTree(Files files) : files_(std::move(files)) {}

  // A tree of any range of records with `path`, `data` and `gzip` members.
  template <typename Range>
  static FileTree of(const Range& range) {
    Files files;
    for (const auto& f : range) files.emplace(std::string(f.path), Entry(f.data, f.gzip));
    return FileTree(std::move(files));
  }

  // The files under the folder `dir`, their paths relative to it.
  FileTree Sub(std::string_view dir) const;

  // The bytes of the file at `path`, or nothing.
  std::optional<std::string_view> File(std::string_view path) const;
  // The file at `path` with its validator and compressed copy, or null.
  const Entry* Find(std::string_view path) const;

  // Whether `path` is a folder: the root (""), or the start of some file's
  // path followed by a slash.
  bool IsDir(std::string_view path) const;

  const Files& files() const { return files_; }

 private:
  Files files_;
};

}  // namespace zarvo::api
