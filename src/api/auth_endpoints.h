// The sign-in group: log in, log out, and who the caller is. Private to the
// API.
#pragma once

#include <memory>

#include "api/endpoints.h"

namespace zarvo::api {

class SignInEndpoints {
 public:
  SignInEndpoints(const Config& cfg, const Common& common);
  SignInEndpoints(const SignInEndpoints&) = delete;
  SignInEndpoints& operator=(const SignInEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  void login(Call& call) const;
  void logout(Call& call) const;
  void me(Call& call) const;

  const Common& common_;
  const std::shared_ptr<auth::Sessions> sessions_;  // null: no users file
  const bool secure_cookie_;
};

}  // namespace zarvo::api
