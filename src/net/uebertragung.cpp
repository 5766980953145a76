#include "net/uebertragung.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>

#include "base/quote.hpp"
#include "net/kopfzeilen.hpp"
#include "net/url.hpp"

namespace dervo::net {

namespace {

Uebertragung& von(void* p) {
  return *static_cast<Uebertragung*>(p);
}

std::string_view ohneRand(std::string_view s) {
  const auto rand = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && rand(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && rand(s.back()))
    s.remove_suffix(1);
  return s;
}

std::size_t liefere(char* puffer, std::size_t groesse, std::size_t anzahl, void* p) {
  Uebertragung& u = von(p);
  const std::size_t hoechstens =
      static_cast<std::size_t>(std::min<std::uint64_t>(groesse * anzahl, static_cast<std::uint64_t>(u.rest)));
  if (hoechstens == 0) return 0;
  Result<std::size_t> n = u.quelle->Lies({puffer, hoechstens});
  if (!n) {
    u.eigenerFehler = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) {
    // The announced Content-Length can no longer be met.
    u.koerperZuKurz = true;
    return CURL_READFUNC_ABORT;
  }
  const std::size_t genommen = std::min(*n, hoechstens);
  u.rest -= static_cast<std::int64_t>(genommen);
  return genommen;
}

int spule(void* p, curl_off_t offset, int herkunft) {
  if (offset != 0 || herkunft != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return von(p).NeuerKoerper() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

std::size_t kopfzeile(char* daten, std::size_t groesse, std::size_t anzahl, void* p) {
  Uebertragung& u = von(p);
  const std::size_t n = groesse * anzahl;
  const std::string_view zeile(daten, n);
  if (zeile.starts_with("HTTP/")) {
    u.status = 0;
    const auto leer = zeile.find(' ');
    if (leer != std::string_view::npos) {
      const std::string_view code = zeile.substr(leer + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), u.status);
    }
    u.weiterleitung = false;
    u.kopfzeilen.clear();
    u.fehlerKoerper.clear();
    u.koerperBytes = 0;
    return n;
  }
  if ((zeile.starts_with(' ') || zeile.starts_with('\t')) && !u.kopfzeilen.empty()) {
    // A folded line continues the previous value.
    u.kopfzeilen.back().second += ' ';
    u.kopfzeilen.back().second += ohneRand(zeile);
    return n;
  }
  const auto doppelpunkt = zeile.find(':');
  if (doppelpunkt == std::string_view::npos) return n;  // the empty line ending the header block
  std::string_view name = ohneRand(zeile.substr(0, doppelpunkt));
  const std::string_view wert = ohneRand(zeile.substr(doppelpunkt + 1));
  u.kopfzeilen.emplace_back(std::string(name), std::string(wert));
  if (u.status >= 300 && u.status < 400 && GleicherName(name, "Location") && !wert.empty()) {
    u.weiterleitung = true;
    // Refused before libcurl acts on it: returning less than given ends the exchange.
    u.pruefeWeiterleitung(wert);
    if (u.weiterleitungAbgelehnt) return 0;
  }
  return n;
}

std::size_t empfange(char* daten, std::size_t groesse, std::size_t anzahl, void* p) {
  Uebertragung& u = von(p);
  const std::size_t n = groesse * anzahl;
  const std::string_view stueck(daten, n);
  if (u.status >= 400) {
    // An error text is short; what lies beyond the cap is never read, the connection is dropped instead.
    const std::size_t genommen = std::min(n, kFehlerKoerperGrenze - u.fehlerKoerper.size());
    u.fehlerKoerper.append(stueck.substr(0, genommen));
    u.koerperBytes += static_cast<std::int64_t>(genommen);
    if (genommen < n) {
      u.genugGelesen = true;
      return 0;
    }
    return n;
  }
  if (u.weiterleitung) return n;
  u.koerperBytes += static_cast<std::int64_t>(n);
  if (u.senke == nullptr) return n;
  Result<bool> weiter = u.senke->Schreibe(stueck);
  if (!weiter) {
    u.eigenerFehler = weiter.error();
    return 0;
  }
  if (!*weiter) {
    u.genugGelesen = true;
    return 0;
  }
  return n;
}

// Called before every request libcurl sends on a connection. A request after the first without any answer
// in between is libcurl's own retry after a lost connection, not a redirect.
int vorAnfrage(void* p, char*, char*, int, int) {
  Uebertragung& u = von(p);
  if (u.gesendet++ > 0 && u.status == 0 && !u.stillWiederholbar) {
    u.wiederholungVerhindert = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// libcurl is C: no exception may unwind through its frames. One thrown on our side of a callback (memory
// running out while an answer is kept) is caught here, ends the exchange, and is thrown again by Sende once
// curl_easy_perform has returned.
template <class R, class F>
R abgeschirmt(void* p, R abbruch, F&& rueckruf) noexcept {
  try {
    return rueckruf();
  } catch (...) {
    von(p).ausnahme = std::current_exception();
    return abbruch;
  }
}

std::size_t liefereAbgeschirmt(char* puffer, std::size_t groesse, std::size_t anzahl, void* p) {
  return abgeschirmt(p, std::size_t{CURL_READFUNC_ABORT},
                     [&] { return liefere(puffer, groesse, anzahl, p); });
}
int spuleAbgeschirmt(void* p, curl_off_t offset, int herkunft) {
  return abgeschirmt(p, int{CURL_SEEKFUNC_FAIL}, [&] { return spule(p, offset, herkunft); });
}
std::size_t kopfzeileAbgeschirmt(char* daten, std::size_t groesse, std::size_t anzahl, void* p) {
  return abgeschirmt(p, std::size_t{0}, [&] { return kopfzeile(daten, groesse, anzahl, p); });
}
std::size_t empfangeAbgeschirmt(char* daten, std::size_t groesse, std::size_t anzahl, void* p) {
  return abgeschirmt(p, std::size_t{0}, [&] { return empfange(daten, groesse, anzahl, p); });
}

// libcurl calls this often while bytes move and about once a second while nothing does.
int fortschritt(void* p, curl_off_t, curl_off_t empfangen, curl_off_t, curl_off_t gesendet) {
  Uebertragung& u = von(p);
  if (u.ctx.Beendet()) return 1;
  return u.stehtStill(empfangen + gesendet) ? 1 : 0;
}

}  // namespace

bool Uebertragung::stehtStill(curl_off_t bytes) {
  const Uhr::time_point jetzt = Uhr::now();
  // Any change counts: the counts start over from 0 when a redirect is followed.
  if (bytes != bewegteBytes) {
    bewegteBytes = bytes;
    letzteBewegung = jetzt;
    return false;
  }
  if (stillstand.count() <= 0 || jetzt - letzteBewegung < stillstand) return false;
  stillstandErreicht = true;
  return true;
}

void Uebertragung::pruefeWeiterleitung(std::string_view ziel) {
  char* hier = nullptr;  // the URL of the answer that redirects; owned by libcurl
  if (griff != nullptr && curl_easy_getinfo(griff, CURLINFO_EFFECTIVE_URL, &hier) != CURLE_OK) hier = nullptr;
  const std::string basis = hier != nullptr ? hier : url;
  const std::optional<std::string> aufgeloest = LoeseAuf(basis, ziel);
  const std::optional<Ursprung> von = UrsprungVon(basis);
  const std::optional<Ursprung> nach = aufgeloest ? UrsprungVon(*aufgeloest) : std::nullopt;
  zielOhneHttp = !nach || (nach->schema != "http" && nach->schema != "https");
  const std::string zielText = quote(UrlFuerText(aufgeloest.value_or(std::string(ziel))));
  if (nurGleicherUrsprung) {
    const std::optional<Ursprung> eigener = UrsprungVon(url);
    if (!eigener || !nach || *eigener != *nach) {
      weiterleitungAbgelehnt = fmt::format(
          "Weiterleitung nach {} abgelehnt: eine Anfrage mit Token bleibt beim selben Server", zielText);
      return;
    }
  }
  // Targets that are no http(s) URL are left to libcurl, which refuses them itself, unless the answer came
  // over https: then nothing may lead to plain http.
  if (von && von->schema == "https" && (!nach || nach->schema == "http"))
    weiterleitungAbgelehnt = fmt::format("Weiterleitung nach {} abgelehnt: von https zu http", zielText);
}

Status Uebertragung::NeuerKoerper() {
  if (!koerperFunc) {
    laenge = 0;
    rest = 0;
    return {};
  }
  Result<Koerper> k = koerperFunc();
  if (!k) {
    eigenerFehler = k.error();
    return Fehlschlag(k.error());
  }
  std::optional<std::string> falsch;
  if (k->laenge < 0 || (k->laenge > 0 && !k->quelle)) {
    falsch = fmt::format("{}: ungültiger Anfragekörper (Länge {})", wo, k->laenge);
  } else if (laenge && *laenge != k->laenge) {
    falsch =
        fmt::format("{}: Anfragekörper hat beim erneuten Senden {} statt {} Bytes", wo, k->laenge, *laenge);
  }
  if (falsch) {
    eigenerFehler = Error(std::move(*falsch));
    return Fehlschlag(*eigenerFehler);
  }
  if (!laenge) koerperKopf = std::move(k->kopfzeilen);
  laenge = k->laenge;
  quelle = std::move(k->quelle);
  rest = k->laenge;
  koerperZuKurz = false;
  return {};
}

void SetzeRueckrufe(GriffEinsteller& o, Uebertragung& u) {
  void* daten = &u;
  o.Setze(CURLOPT_READFUNCTION, &liefereAbgeschirmt);
  o.Setze(CURLOPT_READDATA, daten);
  o.Setze(CURLOPT_SEEKFUNCTION, &spuleAbgeschirmt);
  o.Setze(CURLOPT_SEEKDATA, daten);
  o.Setze(CURLOPT_HEADERFUNCTION, &kopfzeileAbgeschirmt);
  o.Setze(CURLOPT_HEADERDATA, daten);
  o.Setze(CURLOPT_WRITEFUNCTION, &empfangeAbgeschirmt);
  o.Setze(CURLOPT_WRITEDATA, daten);
  o.Setze(CURLOPT_PREREQFUNCTION, &vorAnfrage);
  o.Setze(CURLOPT_PREREQDATA, daten);
  o.Setze(CURLOPT_XFERINFOFUNCTION, &fortschritt);
  o.Setze(CURLOPT_XFERINFODATA, daten);
  o.Setze(CURLOPT_NOPROGRESS, 0L);
}

}  // namespace dervo::net
