/*
 * Implements cancellation as a tree of stop sources, while a deadline is a plain value copied into
 * each context. withCancel and withStopToken create a node linked to its parent by a stop
 * callback; withTimeout and withDeadline share the parent's node. The queries combine both
 * signals, and err reports cancellation first when both apply.
 */
#include "base/context.h"

#include <vector>

namespace zarvo {

// A cancellable node: its own stop source, stopped when any parent stops.
struct Context::Node {
  std::stop_source source;
  std::shared_ptr<Node> parent;  // keeps the parent's callbacks alive
  // Declared last so that it is destroyed first: each callback is unregistered, or waited for if
  // running on another thread, before the source it points to goes away.
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> links;
};

Context Context::background() { return Context(nullptr, std::nullopt); }

Context Context::withTimeout(Clock::duration timeout) const {
  return withDeadline(Clock::now() + timeout);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  if (deadline_ && *deadline_ < deadline) deadline = *deadline_;
  return Context(node_, deadline);
}

std::pair<Context, std::function<void()>> Context::withCancel() const {
  Context child = withStopToken(std::stop_token());
  std::shared_ptr<Node> node = child.node_;
  // The function shares ownership of the node, so it can be called after the contexts are gone.
  return {child, [node] { node->source.request_stop(); }};
}

Context Context::withStopToken(std::stop_token token) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  // A raw pointer, because a shared one inside the node's own callbacks would be a cycle that
  // keeps the node alive forever.
  std::stop_source* source = &node->source;
  auto link = [node_ptr = node.get(), source](std::stop_token t) {
    (void)node_ptr;
    // If the token is already stopped, the callback runs right here, so a child of a cancelled
    // context starts out cancelled.
    node_ptr->links.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(t), std::function<void()>([source] { source->request_stop(); })));
  };
  if (node_) link(node_->source.get_token());
  if (token.stop_possible()) link(std::move(token));
  return Context(node, deadline_);
}

std::stop_token Context::stopToken() const {
  if (!node_) return std::stop_token();
  return node_->source.get_token();
}

bool Context::cancelled() const { return node_ && node_->source.stop_requested(); }

bool Context::done() const { return cancelled() || (deadline_ && Clock::now() >= *deadline_); }

Status Context::err() const {
  if (cancelled()) return fail(ErrCanceled);
  if (deadline_ && Clock::now() >= *deadline_) return fail(ErrDeadlineExceeded);
  return {};
}

std::optional<Context::Clock::duration> Context::remaining() const {
  if (!deadline_) return std::nullopt;
  Clock::duration left = *deadline_ - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool Context::sleepFor(Clock::duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  Clock::time_point until = Clock::now() + d;
  // With 1ms left and d of 1h, this waits 1ms and returns false.
  bool deadline_first = deadline_ && *deadline_ < until;
  if (deadline_first) until = *deadline_;
  // wait_until returns early only when the token is stopped.
  cv.wait_until(lock, stopToken(), until, [] { return false; });
  return !deadline_first && !cancelled();
}

}  // namespace zarvo
