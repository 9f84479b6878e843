/*
 * Finds the local pk3 archives that hold maps, then asks an HTTP server whether it offers each one
 * at the same size. scanPaks walks the search folders, drops stock and already seen names, and
 * opens the rest with libzip; the packages it keeps are the input of Checker::Check. Check shares
 * them out to threads, and checkOne turns each into one result. Failures are kept as data beside
 * the good entries, so one bad archive or request does not stop the others.
 */
#include "downloads/checker.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <thread>

#include "base/syserror.h"
#include "base/text.h"
#include "etcfg/config.h"

namespace zarvo::downloads {

namespace {

// pak0.pk3, pak1.pk3 ... and mp_bin.pk3: every client has them.
bool stockPak(std::string_view name) {
  if (name == "mp_bin.pk3") return true;
  if (!name.starts_with("pak") || !name.ends_with(".pk3")) return false;
  // Cuts "pak" (3) and ".pk3" (4): "pak12.pk3" has 9 characters, so 2 remain, "12". The prefix and
  // suffix cannot overlap, so a name that got here has at least 7 characters and the length cannot
  // wrap below zero.
  std::string_view digits = name.substr(3, name.size() - 3 - 4);
  // all_of is true for an empty range, so "pak.pk3" needs the explicit empty test to be refused.
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The "*.pk3" names of a folder, sorted; none for a folder that does not
// exist.
zarvo::Result<std::vector<std::string>> pk3Names(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>{};
    return fail(errnoError(errno, "open " + dir));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    // The length test refuses a file called just ".pk3".
    if (name.size() > 4 && name.ends_with(".pk3")) names.emplace_back(name);
  }
  // readdir promises no order; sorting makes repeated scans give the same list.
  std::sort(names.begin(), names.end());
  return names;
}

// The maps of a package: entries directly in "maps/" with the extension
// ".bsp", both in any case; the names sorted.
zarvo::Result<std::vector<std::string>> mapsOf(const std::string& path) {
  int code = 0;
  zip_t* za = ::zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t err;
    ::zip_error_init_with_code(&err, code);
    // The message belongs to err, so it is copied before zip_error_fini releases it.
    std::string text = ::zip_error_strerror(&err);
    ::zip_error_fini(&err);
    return failf("{}: {}", path, toLower(text));
  }
  std::vector<std::string> maps;
  zip_int64_t n = ::zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = ::zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    std::string_view name = raw;
    // Splitting at the last slash keeps the whole folder part: "maps/sub/x.bsp" gives "maps/sub/",
    // which is not "maps/", and is skipped.
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos || toLower(name.substr(0, slash + 1)) != "maps/") continue;
    std::string_view file = name.substr(slash + 1);
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || toLower(file.substr(dot)) != ".bsp") continue;
    // Only the comparisons ignore case; the name keeps its own, so "MAPS/Goldrush.BSP" gives
    // "Goldrush".
    maps.emplace_back(file.substr(0, dot));
  }
  ::zip_discard(za);
  // Byte order puts capitals first: "Goldrush" comes before "oasis".
  std::sort(maps.begin(), maps.end());
  return maps;
}

std::string baseName(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Pak& pak) {
  j = nlohmann::ordered_json::object();
  j["dir"] = pak.Dir;
  j["name"] = pak.Name;
  j["path"] = pak.Path;
  j["size"] = pak.Size;
  j["maps"] = pak.Maps;
}

void to_json(nlohmann::ordered_json& j, const Result& result) {
  // Must come first, because the package form resets j to a new object and would wipe keys set
  // earlier.
  to_json(j, result.Package);
  j["url"] = result.URL;
  if (result.Status != 0) j["status"] = result.Status;
  // An untold length, -1, is not 0 and so is written.
  if (result.RemoteSize != 0) j["remote_size"] = result.RemoteSize;
  j["available"] = result.Available;
  if (!result.Problem.empty()) j["problem"] = result.Problem;
}

Scan scanPaks(const std::string& base, const std::string& home, const std::string& mod) {
  Scan scan;
  std::set<std::string> seen;
  for (const std::string& dir : etcfg::Dirs({base, home, mod})) {
    std::string folder = baseName(dir);
    zarvo::Result<std::vector<std::string>> names = pk3Names(dir);
    if (!names) {
      scan.Errors.push_back(names.error());
      continue;
    }
    for (const std::string& name : *names) {
      // The stock names count only in etmain; a mod's own pak0.pk3 is kept.
      if (folder == "etmain" && stockPak(name)) continue;
      // The name is marked before the file is opened, so a home copy that cannot be read still
      // hides the base copy.
      if (!seen.insert(folder + "/" + name).second) continue;
      std::string path = dir + "/" + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        scan.Errors.push_back(errnoError(errno, "stat " + path));
        continue;
      }
      zarvo::Result<std::vector<std::string>> maps = mapsOf(path);
      if (!maps) {
        scan.Errors.push_back(maps.error());
        continue;
      }
      if (maps->empty()) continue;
      scan.Paks.push_back(Pak{folder, name, path, static_cast<int64_t>(st.st_size), *maps});
    }
  }
  return scan;
}

Checker::Checker(Config cfg) : cfg_(std::move(cfg)) {}

std::vector<Result> Checker::Check(const Context& ctx, std::string base_url,
                                   const std::vector<Pak>& paks) const {
  while (base_url.ends_with('/')) base_url.pop_back();
  // Sized up front so that each worker writes its own element without a lock; the vector must not
  // grow while they run.
  std::vector<Result> results(paks.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // next++ hands each index to exactly one worker. Every worker stops at its first index past
    // the end.
    for (size_t i; (i = next++) < paks.size();) results[i] = checkOne(ctx, base_url, paks[i]);
  };
  // At least one worker even for a setting of 0 or less, and no more than there are packages. The
  // calling thread is one of them: 4 workers for 2 packages means 2, so one extra thread starts.
  // With no packages none starts, and work() returns at once.
  size_t workers = std::min<size_t>(std::max(cfg_.Workers, 1), paks.size());
  std::vector<std::jthread> pool;
  for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  return results;
}

Result Checker::checkOne(const Context& ctx, const std::string& base_url, const Pak& pak) const {
  Result r;
  r.Package = pak;
  r.URL = base_url + "/" + pak.File();
  httpclient::Request req;
  req.Method = "HEAD";
  req.URL = r.URL;
  zarvo::Result<httpclient::Response> answer = cfg_.Client->Do(ctx.withTimeout(cfg_.Timeout), req);
  if (!answer) {
    // Status stays 0 here, which tells "no answer" apart from an HTTP error.
    r.Problem = answer.error().message();
    return r;
  }
  r.Status = answer->Status;
  r.RemoteSize = answer->ContentLength;
  if (r.Status != 200) {
    r.Problem = httpclient::statusText(*answer);
  } else if (r.RemoteSize == -1 || r.RemoteSize == pak.Size) {
    // With a length of -1 there is nothing to compare, so the 200 alone counts as available.
    r.Available = true;
  } else {
    r.Problem = fmt::format("{} bytes here, {} on the download server: not the same pk3", pak.Size,
                            r.RemoteSize);
  }
  return r;
}

}  // namespace zarvo::downloads
