#include "e2e/umgebung.hpp"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace dervo::e2e {

Devserver::Devserver(std::vector<std::string> optionen) {
  std::vector<std::string> argv{DEVSERVER_BIN, "--listen", "127.0.0.1:0", "--test"};
  argv.insert(argv.end(), optionen.begin(), optionen.end());
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  prozess_ = std::make_unique<Prozess>(argv, env);
  const std::string kenn = "läuft auf ";
  if (!prozess_->WarteAufAusgabeText("\n")) {
    ADD_FAILURE() << "dervo-devserver startete nicht: " << prozess_->Err();
    return;
  }
  const std::string& aus = prozess_->Aus();
  auto pos = aus.find(kenn);
  if (pos == std::string::npos) {
    ADD_FAILURE() << "unerwartete Startzeile: " << aus;
    return;
  }
  url_ = aus.substr(pos + kenn.size(), aus.find('\n', pos) - pos - kenn.size());
}

Devserver::~Devserver() {
  if (prozess_) {
    prozess_->Signal(SIGTERM);
    prozess_->Warte();
  }
}

std::string Devserver::HostPort() const {
  return url_.substr(url_.find("//") + 2);
}

std::pair<int, std::string> Devserver::Post(const std::string& pfad, const std::string& koerper,
                                            const std::string& typ) {
  httplib::Client c(url_);
  auto r = c.Post(pfad.c_str(), koerper, typ.c_str());
  // A request that got no response at all gives status 0 and an empty body, which no HTTP status
  // can be.
  if (!r) return {0, ""};
  return {r->status, r->body};
}

std::pair<int, std::string> Devserver::Get(const std::string& pfad) {
  httplib::Client c(url_);
  auto r = c.Get(pfad.c_str());
  if (!r) return {0, ""};
  return {r->status, r->body};
}

E2E::E2E() = default;

bool E2E::EigenesTmpfsMoeglich() {
  // True only for root with unshare present and a trial tmpfs mount that succeeds; the mount
  // happens in a fresh mount namespace, not among the host's mounts.
  return ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 &&
         testhilfe::Fuehre(
             {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", "mount -t tmpfs -o size=64k x /mnt"},
             {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}})
                 .code == 0;
}

bool E2E::GdbGeht() {
  if (::access("/usr/bin/gdb", X_OK) != 0) return false;
  Ergebnis probe = testhilfe::Fuehre(
      {"/usr/bin/gdb", "-q", "-batch", "-nx", "-ex", "python print(1)", "-ex", "run", "--args", "/bin/true"},
      {{"PATH", "/usr/bin:/bin"}});
  // Needs both exit code 0 and gdb's report that /bin/true ran to its end, so Python and starting
  // a program are both checked.
  return probe.code == 0 && probe.aus.find("exited normally") != std::string::npos;
}

std::string E2E::AlsKopie() {
  namespace fs = std::filesystem;
  const std::string kopie = Pfad("kopie/dervo");
  fs::create_directories(Pfad("kopie"));
  // The folder and the copy get 0755 so another user can enter the folder and run the copy;
  // overwrite_existing lets a later call replace an earlier copy.
  fs::permissions(Pfad("kopie"), fs::perms(0755));
  fs::copy_file(DERVO_BIN, kopie, fs::copy_options::overwrite_existing);
  fs::permissions(kopie, fs::perms(0755));
  return kopie;
}

std::map<std::string, std::string> E2E::Umgebung() const {
  std::map<std::string, std::string> env{
      {"HOME", home_.Pfad()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
  // Sanitizer settings of the test run reach the program under test.
  for (const char* n : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(n)) env[n] = v;
  }
  // Applied last, so a test's own entries override the defaults and the sanitizer settings.
  for (const auto& [k, v] : extraUmgebung_)
    env[k] = v;
  return env;
}

Ergebnis E2E::Dervo(const std::vector<std::string>& args, const std::string& eingabe) {
  std::vector<std::string> argv{DERVO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testhilfe::Fuehre(argv, Umgebung(), eingabe, arbeitsordner_);
}

std::unique_ptr<Prozess> E2E::DervoImHintergrund(const std::vector<std::string>& args) {
  std::vector<std::string> argv{DERVO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Prozess>(argv, Umgebung(), "", arbeitsordner_);
}

void E2E::MeldeAn(Devserver& server) {
  Ergebnis r = Dervo({"login", server.Url()});
  ASSERT_EQ(r.code, 0) << r.err;
}

}  // namespace dervo::e2e
