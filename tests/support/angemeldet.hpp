// Stores a fresh login at the dev server as the credentials of a profile, as `dervo login` would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/store.hpp"
#include "devserver/server.hpp"

namespace dervo::testhilfe {

inline config::Credentials SpeichereAnmeldung(devserver::Server& server, const config::Store& store,
                                              const std::string& profil, std::int64_t restSekunden = 600) {
  auto paar = server.MeldeAn();
  config::Credentials c{paar.accessToken, paar.refreshToken, Zeitpunkt::Jetzt().PlusSekunden(restSekunden),
                        "dev@example.org"};
  EXPECT_TRUE(store.SaveCredentials(profil, c));
  return c;
}

}  // namespace dervo::testhilfe
