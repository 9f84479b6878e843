// Sets the zone of the local clock (TZ) for a test's scope.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace zarvo::schedule::testing {

// The zone of the machine's local clock for the test.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = ::getenv("TZ");
    if (old != nullptr) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace zarvo::schedule::testing
