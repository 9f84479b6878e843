#include "api/files.h"

namespace zarvo::api {

FileTree FileTree::Sub(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  Files files;
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    files.emplace(it->first.substr(prefix.size()), it->second);
  }
  return FileTree(std::move(files));
}

std::optional<std::string_view> FileTree::File(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool FileTree::IsDir(std::string_view path) const {
  if (path.empty()) return true;
  std::string prefix = std::string(path) + "/";
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.starts_with(prefix);
}

}  // namespace zarvo::api
