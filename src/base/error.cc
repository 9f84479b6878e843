/*
 * Builds errors as trees of shared nodes and searches them. Wrapping creates a new node with its
 * full text composed at once and the causes stored beneath it, so reading a message walks nothing,
 * while the searches for kinds and payloads descend through the causes.
 */
#include "base/error.h"

namespace zarvo {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->text = std::move(message);
}

Error::Error(const ErrorKind& kind) : Error(kind, kind.text()) {}

Error::Error(const ErrorKind& kind, std::string message) : Error(std::move(message)) {
  // Only the address is kept, so the kind must outlive each error that refers to it.
  node_->kind = &kind;
}

bool Error::isKind(const ErrorKind& kind) const {
  if (node_->kind == &kind) return true;
  for (const Error& cause : node_->causes) {
    if (cause.isKind(kind)) return true;
  }
  return false;
}

// Depth first: a node's own payload wins over its causes, and earlier causes win over later ones.
const std::any* Error::findPayload(bool (*match)(const std::any&)) const {
  if (node_->payload.has_value() && match(node_->payload)) return &node_->payload;
  for (const Error& cause : node_->causes) {
    if (const std::any* found = cause.findPayload(match)) return found;
  }
  return nullptr;
}

Error wrapError(Error cause, std::string prefix) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(prefix);
  node->text += ": ";
  node->text += cause.message();
  // Moved only after its message has been copied into the text.
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error withCause(const ErrorKind& kind, Error cause) {
  auto node = std::make_shared<Error::Node>();
  node->text = kind.text() + ": " + cause.message();
  node->kind = &kind;
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error wrapAs(Error cause, std::string message) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(message);
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error join(const std::vector<Error>& errors) {
  // A single error is returned as it is, without an extra level.
  if (errors.size() == 1) return errors.front();
  auto node = std::make_shared<Error::Node>();
  for (const Error& e : errors) {
    if (!node->text.empty()) node->text += '\n';
    node->text += e.message();
  }
  node->causes = errors;
  return Error(std::move(node));
}

}  // namespace zarvo
