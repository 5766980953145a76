// A packaged dervo leaves its updates to the package manager: `dervo update` refuses before it looks for a
// profile or asks any server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "cmd/root.hpp"
#include "config/store.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::cmd {
namespace {

class UpdatePaket : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
  }
  void TearDown() override {
    SetzeAusPaket(false);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
  }

  std::tuple<int, std::string, std::string> update(const std::vector<std::string>& args) {
    std::ostringstream aus, err;
    int code = Execute(args, aus, err);
    return {code, aus.str(), err.str()};
  }

  testhilfe::TempDir d;
};

TEST_F(UpdatePaket, RefusesBeforeAProfileOrARequest) {
  testhilfe::SkriptServer server;
  std::atomic<int> anfragen = 0;
  server.server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++anfragen;
    res.status = 500;
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string url = server.Starte();

  const std::string meldung =
      "Dieses dervo stammt aus einem Paket; aktualisiere es über die Paketverwaltung (etwa apt).\n";
  SetzeAusPaket(true);
  // No profile at all: the refusal, not the missing login.
  EXPECT_EQ(update({"update"}), std::make_tuple(1, std::string(), meldung));
  // A server given: still not asked.
  EXPECT_EQ(update({"update", "-s", url}), std::make_tuple(1, std::string(), meldung));
  EXPECT_EQ(anfragen, 0);

  // The same build from a checkout goes on to the profile and the server.
  SetzeAusPaket(false);
  auto [ohneProfil, aus, err] = update({"update"});
  EXPECT_EQ(ohneProfil, 3) << err;
  config::Store store(d / "config", d / "cache");
  config::Config c;
  c.DefaultProfile = "p";
  c.Profiles["p"] = {"p", url};
  ASSERT_TRUE(store.SaveConfig(c));
  auto [mitProfil, aus2, err2] = update({"update"});
  EXPECT_EQ(mitProfil, 1) << err2;
  EXPECT_GT(anfragen, 0);
}

}  // namespace
}  // namespace dervo::cmd
