#include "admin/testing/fake_console.h"

namespace zarvo::admin::testing {

void FakeConsole::script(std::string prefix, std::vector<Result<std::string>> answers) {
  std::lock_guard lock(mu_);
  scripts_.push_back(Script{std::move(prefix), std::move(answers), 0});
}

void FakeConsole::answer(std::string prefix, Result<std::string> answer) {
  script(std::move(prefix), {std::move(answer)});
}

std::vector<std::string> FakeConsole::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

Result<std::string> FakeConsole::Exec(const Context&, std::string_view command) const {
  std::lock_guard lock(mu_);
  commands_.emplace_back(command);
  for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
    if (!command.starts_with(it->prefix) || it->answers.empty()) continue;
    Script& s = *it;
    Result<std::string> out = s.answers[s.next];
    if (s.next + 1 < s.answers.size()) ++s.next;
    return out;
  }
  return std::string();
}

}  // namespace zarvo::admin::testing
