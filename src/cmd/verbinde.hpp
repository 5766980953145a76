// The common first step of the commands that work under the chosen profile.
#pragma once

#include <memory>
#include <string>

#include "api/client.hpp"
#include "config/store.hpp"

namespace dervo::cmd {

struct Sitzung {
  std::unique_ptr<api::Client> client;
  std::string profil;
  std::string server;
  config::Store store;
};

// Opens the store, resolves the profile from --server and builds the client; sends nothing.
[[nodiscard]] Result<Sitzung> verbinde();

}  // namespace dervo::cmd
