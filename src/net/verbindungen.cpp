#include "net/verbindungen.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "net/http.hpp"

namespace dervo::net {

namespace {

struct Teilung {
  CURLSH* griff = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> sperren;

  Teilung() {
    griff = curl_share_init();
    if (griff == nullptr) return;
    curl_share_setopt(griff, CURLSHOPT_LOCKFUNC, &sperre);
    curl_share_setopt(griff, CURLSHOPT_UNLOCKFUNC, &entsperre);
    curl_share_setopt(griff, CURLSHOPT_USERDATA, this);
    curl_share_setopt(griff, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(griff, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Teilung() {
    if (griff != nullptr) curl_share_cleanup(griff);
  }
  Teilung(const Teilung&) = delete;
  Teilung& operator=(const Teilung&) = delete;

  static void sperre(CURL*, curl_lock_data daten, curl_lock_access, void* zeiger) {
    static_cast<Teilung*>(zeiger)->sperren[static_cast<std::size_t>(daten)].lock();
  }
  static void entsperre(CURL*, curl_lock_data daten, void* zeiger) {
    static_cast<Teilung*>(zeiger)->sperren[static_cast<std::size_t>(daten)].unlock();
  }
};

// The thread's own handle; kept for the thread's lifetime so its connection cache survives between requests.
struct FadenGriff {
  EasyGriff griff;
  bool verliehen = false;
};
thread_local FadenGriff faden;

}  // namespace

CURLSH* GemeinsameTeilung() {
  static Teilung teilung;
  return teilung.griff;
}

Result<EasyLeihe> EasyLeihe::Nimm() {
  InitialisiereGlobal();
  // A request from inside another one's callback would reset the handle that is still transferring.
  if (faden.verliehen)
    return Fehlschlag("libcurl: eine Anfrage aus dem Rückruf einer anderen ist nicht möglich");
  if (!faden.griff) {
    faden.griff.reset(curl_easy_init());
    if (!faden.griff) return Fehlschlag("libcurl: kein Handle verfügbar");
  } else {
    curl_easy_reset(faden.griff.get());
  }
  faden.verliehen = true;
  return EasyLeihe(faden.griff.get());
}

EasyLeihe::EasyLeihe(EasyLeihe&& o) noexcept : griff_(std::exchange(o.griff_, nullptr)) {}

EasyLeihe::~EasyLeihe() {
  if (griff_ != nullptr) faden.verliehen = false;
}

void SchliesseVerbindungen() {
  if (!faden.verliehen) faden.griff.reset();
}

void InitialisiereGlobal() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace dervo::net
