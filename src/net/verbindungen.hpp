// The connections of the HTTP layer: libcurl's process-wide set-up, the share of DNS answers and TLS
// sessions, and each thread's reused easy handle, which keeps its connections open between requests.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/error.hpp"

namespace dervo::net {

struct EasyLoescher {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistLoescher {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyGriff = std::unique_ptr<CURL, EasyLoescher>;
using Slist = std::unique_ptr<curl_slist, SlistLoescher>;

// Sets options on one handle and remembers the first one libcurl refuses: a request must not go out with part
// of its settings missing.
class GriffEinsteller {
 public:
  explicit GriffEinsteller(CURL* h) : h_(h) {}
  template <class T>
  void Setze(CURLoption option, T wert) {
    if (curl_easy_setopt(h_, option, wert) != CURLE_OK && !abgelehnt_) abgelehnt_ = option;
  }
  [[nodiscard]] std::optional<CURLoption> Abgelehnt() const { return abgelehnt_; }

 private:
  CURL* h_;
  std::optional<CURLoption> abgelehnt_;
};

// The share every handle joins: DNS answers and TLS sessions, never connections (a connection cache shared
// between threads is unsafe in libcurl).
[[nodiscard]] CURLSH* GemeinsameTeilung();

// Lends the calling thread's easy handle, reset to defaults but with its connections still open. One loan
// per thread at a time: a request from inside another one's callback is refused.
class EasyLeihe {
 public:
  [[nodiscard]] static Result<EasyLeihe> Nimm();
  EasyLeihe(EasyLeihe&& o) noexcept;
  EasyLeihe& operator=(EasyLeihe&&) = delete;
  EasyLeihe(const EasyLeihe&) = delete;
  EasyLeihe& operator=(const EasyLeihe&) = delete;
  ~EasyLeihe();

  [[nodiscard]] CURL* Get() const { return griff_; }

 private:
  explicit EasyLeihe(CURL* griff) : griff_(griff) {}
  CURL* griff_;
};

// Process-wide set-up of libcurl; call once from main before any thread starts.
void InitialisiereGlobal();

// Closes the connections the calling thread keeps open for later requests.
void SchliesseVerbindungen();

}  // namespace dervo::net
