// What every end-to-end test needs: its own HOME, the dervo executable, and a dev server process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/prozess.hpp"
#include "support/temp_dir.hpp"

namespace dervo::e2e {

using testhilfe::Ergebnis;
using testhilfe::Prozess;

// A dervo-devserver process on a free port of 127.0.0.1, stopped when the object goes.
class Devserver {
 public:
  explicit Devserver(std::vector<std::string> optionen = {});
  ~Devserver();
  [[nodiscard]] const std::string& Url() const { return url_; }
  [[nodiscard]] std::string HostPort() const;  // "127.0.0.1:PORT"
  // A request to the server's test interface or pages; returns status and body.
  std::pair<int, std::string> Post(const std::string& pfad, const std::string& koerper,
                                   const std::string& typ = "application/json");
  std::pair<int, std::string> Get(const std::string& pfad);

 private:
  std::unique_ptr<Prozess> prozess_;
  std::string url_;
};

// Python lines of a gdb script that stopped dervo (`inf`, its inferior): SIGTERM to it, and `faden`, the
// thread that takes the signals, so that the script can let that thread alone go on.
inline constexpr std::string_view kGdbSigtermAnDenSignalfaden = R"(os.kill(inf.pid, 15)
faden = None
for t in inf.threads():
    t.switch()
    name = gdb.newest_frame().name() or ""
    if "sigwait" in name or "sigtimedwait" in name:
        faden = t
)";

class E2E : public ::testing::Test {
 protected:
  E2E();
  [[nodiscard]] std::map<std::string, std::string> Umgebung() const;
  Ergebnis Dervo(const std::vector<std::string>& args, const std::string& eingabe = "");
  std::unique_ptr<Prozess> DervoImHintergrund(const std::vector<std::string>& args);
  // Logs in with an auto-approving server; fails the test when it does not work.
  void MeldeAn(Devserver& server);
  [[nodiscard]] std::string Pfad(const std::string& teil) const { return home_ / teil; }
  // A copy of the program that another user can run: the build folder may lie where nobody else can go.
  std::string AlsKopie();
  // Whether a test may give a program a small tmpfs of its own (root, `unshare --mount`): a full disk.
  [[nodiscard]] static bool EigenesTmpfsMoeglich();
  // Whether gdb is there and may trace a program here (with its Python), to stop dervo at an exact point.
  [[nodiscard]] static bool GdbGeht();

  testhilfe::TempDir home_;
  std::map<std::string, std::string> extraUmgebung_;
  std::string arbeitsordner_;  // the working folder of the programs started; empty: the test's own
};

}  // namespace dervo::e2e
