// The game client with its round trips timed for the metrics: each remote
// console command (the cvar list and the status table included) and each
// status query is counted in the recorder with its duration and result.
//
//   auto client = std::make_shared<TimedClient>(makeClient(variant), recorder);
#pragma once

#include <chrono>
#include <memory>
#include <type_traits>

#include "etproto/game_client.h"
#include "metrics/recorder.h"

namespace zarvo::app {

class TimedClient final : public etproto::GameClient {
 public:
  TimedClient(std::shared_ptr<etproto::GameClient> client,
              std::shared_ptr<metrics::Recorder> recorder)
      : client_(std::move(client)), recorder_(std::move(recorder)) {}

  std::string ConsoleLine(std::string_view line) const override {
    return client_->ConsoleLine(line);
  }
  Result<etproto::InfoMap> Cvars(const Context& ctx, std::string_view address,
                                 std::string_view password) override {
    return timed(true, [&] { return client_->Cvars(ctx, address, password); });
  }
  Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) override {
    return timed(false, [&] { return client_->GetStatus(ctx, address); });
  }
  Result<std::string> Rcon(const Context& ctx, std::string_view address, std::string_view password,
                           std::string_view command) override {
    return timed(true, [&] { return client_->Rcon(ctx, address, password, command); });
  }
  Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                         std::string_view password) override {
    return timed(true, [&] { return client_->RconStatus(ctx, address, password); });
  }

 private:
  template <typename F>
  std::invoke_result_t<F> timed(bool rcon, F call) {
    auto begin = std::chrono::steady_clock::now();
    auto result = call();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (rcon) {
      recorder_->Rcon(seconds, result.has_value());
    } else {
      recorder_->Query(seconds, result.has_value());
    }
    return result;
  }

  const std::shared_ptr<etproto::GameClient> client_;
  const std::shared_ptr<metrics::Recorder> recorder_;
};

}  // namespace zarvo::app
