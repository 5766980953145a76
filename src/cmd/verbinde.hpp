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

// A server address with a user name or a password is refused with exit code 2: stored, it would be shown by
// every command that names the server, and sent with every request. `adresse` as the user gave it.
[[nodiscard]] Status PruefeServerAdresse(std::string_view adresse);
// The same for the --server value, which may also be a profile name; an empty value passes.
[[nodiscard]] Status PruefeServerOption();

}  // namespace dervo::cmd
