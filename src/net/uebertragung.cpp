#include "net/uebertragung.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "net/kopfzeilen.hpp"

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
  u.kopfzeilen.emplace_back(std::string(name), std::string(ohneRand(zeile.substr(doppelpunkt + 1))));
  if (u.status >= 300 && u.status < 400 && GleicherName(name, "Location")) u.weiterleitung = true;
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

void SetzeRueckrufe(Optionen& o, Uebertragung& u) {
  void* daten = &u;
  o.Setze(CURLOPT_READFUNCTION, &liefere);
  o.Setze(CURLOPT_READDATA, daten);
  o.Setze(CURLOPT_SEEKFUNCTION, &spule);
  o.Setze(CURLOPT_SEEKDATA, daten);
  o.Setze(CURLOPT_HEADERFUNCTION, &kopfzeile);
  o.Setze(CURLOPT_HEADERDATA, daten);
  o.Setze(CURLOPT_WRITEFUNCTION, &empfange);
  o.Setze(CURLOPT_WRITEDATA, daten);
  o.Setze(CURLOPT_PREREQFUNCTION, &vorAnfrage);
  o.Setze(CURLOPT_PREREQDATA, daten);
  o.Setze(CURLOPT_XFERINFOFUNCTION, &fortschritt);
  o.Setze(CURLOPT_XFERINFODATA, daten);
  o.Setze(CURLOPT_NOPROGRESS, 0L);
}

}  // namespace dervo::net
