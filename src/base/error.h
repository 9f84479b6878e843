// Errors as values.
//
// An `Error` is a message with an optional identity: a kind (a sentinel such
// as etproto::ErrNoAnswer), a typed payload (such as admin::CommandError),
// and the causes it wraps. Wrapping keeps every kind and payload of the cause
// reachable, so callers branch on identity, never on text:
//
//   inline const ErrorKind ErrNoAnswer{"no answer"};
//   Result<std::string> r = ...;
//   if (!r) return fail(wrap(r.error(), "rcon {}", addr));  // "rcon 1.2.3.4:27960: no answer"
//   if (is(err, ErrNoAnswer)) ...
//
// Errors are immutable and cheap to copy (shared, reference counted); they
// may be passed between threads.
#pragma once

#include <fmt/core.h>

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// A sentinel error kind. Kinds are compared by address: two kinds with the
// same text are different kinds. Declare them as `inline const` at namespace
// scope in the header of the component that owns them.
class ErrorKind {
 public:
  explicit ErrorKind(std::string_view text) : text_(text) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Error {
 public:
  // A plain error with a message and no identity.
  explicit Error(std::string message);
  // An error of a kind; its message is the kind's text unless given.
  Error(const ErrorKind& kind);  // NOLINT: implicit on purpose, `return fail(ErrX)`
  Error(const ErrorKind& kind, std::string message);

  // An error carrying a typed payload, found again with `as<T>`.
  template <typename T>
  static Error typed(T payload, std::string message) {
    Error e(std::move(message));
    e.node_->payload = std::move(payload);
    return e;
  }

  // The whole text, causes included ("rcon 1.2.3.4:27960: no answer").
  const std::string& message() const { return node_->text; }
  // The same, for fmt and logs.
  const std::string& what() const { return node_->text; }

  // Identity tests; see the free functions is() and as().
  bool isKind(const ErrorKind& kind) const;
  const std::any* findPayload(bool (*match)(const std::any&)) const;

  friend Error wrapError(Error cause, std::string prefix);
  friend Error wrapAs(Error cause, std::string message);
  friend Error withCause(const ErrorKind& kind, Error cause);
  friend Error join(const std::vector<Error>& errors);

 private:
  struct Node {
    std::string text;
    const ErrorKind* kind = nullptr;
    std::any payload;
    std::vector<Error> causes;
  };
  explicit Error(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  std::shared_ptr<Node> node_;
};

// A value or the error that stands in for it. It is a std::expected, and
// it may not be dropped unread: a call whose outcome does not matter says
// so with (void).
//
// Only its own copy and move assignments are declared: anything else
// assigned (a value, fail(...), `{}` for success or a default value)
// becomes a Result first, so `status = {}` has one meaning.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> e)  // NOLINT: implicit, as the monadic calls give these
      : std::expected<T, Error>(std::move(e)) {}
};

// Success or an error.
using Status = Result<void>;

// Turns an error into the failure side of a Result/Status:
//   return fail(ErrNoAnswer);  return fail(wrap(err, "token"));
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// A plain error from a format string: errorf("--engine {:?}: want {}", ...).
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(errorf(format, std::forward<Args>(args)...));
}

// An error whose text is prefix + ": " + cause's text, and which is (and
// finds the payloads of) everything the cause is.
Error wrapError(Error cause, std::string prefix);

template <typename... Args>
Error wrap(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return wrapError(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// An error of a kind caused by another: its text is the kind's text + ": "
// + the cause's, and it is the kind and everything the cause is:
//   withCause(ErrNotSet, err)   // "the relay was not set: tunsko: GET /server: 401"
Error withCause(const ErrorKind& kind, Error cause);

// An error with its own whole message that is (and finds the payloads of)
// everything the cause is, for wrappings that are not "prefix: cause":
//   wrapAs(err, "--set " + err.message())
Error wrapAs(Error cause, std::string message);

// One error from several: the text is each one's text on a line of its own,
// and it is each of them. Joining one error gives an equal error.
// Precondition: errors is not empty.
Error join(const std::vector<Error>& errors);

// Whether the error or any error it wraps or joins is of the kind.
inline bool is(const Error& error, const ErrorKind& kind) { return error.isKind(kind); }

// The first payload of type T in the error's chain, or nullptr. The pointer
// lives as long as the error.
template <typename T>
const T* as(const Error& error) {
  const std::any* found =
      error.findPayload([](const std::any& a) { return a.type() == typeid(T); });
  return found == nullptr ? nullptr : std::any_cast<T>(found);
}

// The text of a status: empty for success.
inline std::string errorText(const Status& s) { return s ? std::string() : s.error().message(); }

}  // namespace zarvo

template <>
struct fmt::formatter<zarvo::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const zarvo::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
