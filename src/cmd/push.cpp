// The push: `dervo FILE...` prepares the files, creates the push and hands it to its owner in the upload
// layer, which sends it; the link or the failure is what the user reads.
#include "cmd/push.hpp"

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <regex>

#include "api/summary_json.hpp"
#include "base/quote.hpp"
#include "cmd/anzeige.hpp"
#include "cmd/ausgang.hpp"
#include "cmd/auslassen.hpp"
#include "cmd/dauer.hpp"
#include "cmd/optionen.hpp"
#include "cmd/probelauf.hpp"
#include "cmd/rate.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "ui/format.hpp"

namespace dervo::cmd {

namespace {

const std::regex& fristMuster() {
  static const std::regex muster("^([1-9]\\d*)([mhd])$");
  return muster;
}
[[maybe_unused]] const std::regex& kFristMusterBeimStart = fristMuster();

}  // namespace

Status fuehrePushAus(cli::Command& c, const std::vector<std::string>& pfade) {
  const Optionen& o = optionen();
  if (!o.expires.empty() && o.expires != "never" && !std::regex_match(o.expires, fristMuster()))
    return Fehlschlag(Ende(Fall::FristUnbrauchbar, {quote(o.expires)}));
  auto sendeOptionen = LeseSendeOptionen(c);
  if (!sendeOptionen) return Fehlschlag(sendeOptionen.error());
  if (Status s = PruefeServerOption(); !s) return s;
  auto pack = LesePackOptionen();
  if (!pack) return Fehlschlag(pack.error());
  if (o.dryRun) return fuehreProbelaufAus(c, pfade, *pack);
  // /dev/null holds the place of a closed standard input: read, it would give an empty file nobody sent.
  if (StandardeingabeGeschlossen() && std::ranges::find(pfade, upload::kStandardeingabe) != pfade.end())
    return Fehlschlag(Ende(Fall::EingabeGeschlossen));
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  // The archives belong to `vorbereitung` until the push's state takes them over; until then every way out
  // removes them.
  VorbereitungsAnzeige phase(c, o.quiet);
  auto vorbereitung =
      upload::Vorbereitung::Aus(pfade, *store, upload::Eingabe{STDIN_FILENO, o.name}, *pack, phase.Melder());
  phase.Endet(vorbereitung.has_value());
  if (!vorbereitung) {
    const Error& e = vorbereitung.error();
    return Fehlschlag(Ende(
        upload::LiegtAnDerMaschine(e) ? Fall::MaschineScheitert : Fall::VorbereitungScheitert, {e.Text()}));
  }

  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  auto antwort = v->client->CreatePush(c.Ctx(), o.name, o.expires, o.burn, vorbereitung->Anfrage());
  if (!antwort) return Fehlschlag(antwort.error());

  auto sendung = upload::Sendung::Neu(c.Ctx(), std::move(v->client), v->store, std::move(*vorbereitung),
                                      *antwort, upload::Kopf{o.name, v->profil, v->server}, *sendeOptionen);
  upload::Ausgang ausgang = Sende(c, std::move(sendung), *sendeOptionen);
  return Bewerte(c, ausgang, /*fortsetzung=*/false, *sendeOptionen).ergebnis;
}

void registerPushFlags(cli::Command& root) {
  Optionen& o = optionen();
  root.TextFlag("expires", 'e', &o.expires, "", "Gültigkeitsdauer, etwa 30m, 24h, 7d oder never",
                vervollstaendigeFristen);
  root.SchalterFlag("burn", 'b', &o.burn, "Der Link verfällt, sobald er einmal geöffnet wurde");
  root.TextFlag("name", 'n', &o.name, "", "Bezeichnung, die dem Empfänger angezeigt wird");
  RegistriereAuslassFlags(root);
  root.SchalterFlag("dry-run", 0, &o.dryRun, "nur zeigen, was gesendet würde, und nichts senden");
  RegistriereSendeFlags(root);
}

void RegistriereSendeFlags(cli::Command& c) {
  Optionen& o = optionen();
  c.TextFlag("limit-rate", 'l', &o.limitRate, "",
             "Bandbreite des ganzen Uploads begrenzen, etwa 500k, 2M oder 1G (Bytes pro Sekunde); none: "
             "ohne Grenze",
             VervollstaendigeRaten);
  c.TextFlag("retry-for", 0, &o.retryFor, "",
             "nach einem Verbindungsabbruch oder Serverfehler so lange neu versuchen, etwa 30s, 10m oder 2h",
             VervollstaendigeDauern);
  c.SchalterFlag("json", 0, &o.json, "statt des Links je Push eine JSON-Zeile ausgeben, für Skripte");
}

Result<upload::SendeOptionen> LeseSendeOptionen(const cli::Command& c) {
  upload::SendeOptionen o;
  o.Quiet = optionen().quiet;
  o.Json = optionen().json;
  // An empty value given on purpose is as unusable as any other.
  if (c.FlagGesetzt("limit-rate")) {
    if (optionen().limitRate == kOhneGrenze) {
      o.LimitRate = 0;
    } else {
      auto rate = LeseRate(optionen().limitRate);
      if (!rate) return Fehlschlag(rate.error());
      o.LimitRate = *rate;
      o.Grenze = std::make_shared<net::Drossel>(*rate);
    }
  }
  if (c.FlagGesetzt("retry-for")) {
    auto dauer = LeseDauer(optionen().retryFor);
    if (!dauer) return Fehlschlag(dauer.error());
    o.WiederholenFuer = *dauer;
  }
  return o;
}

upload::Ausgang Sende(cli::Command& c, std::variant<upload::Sendung, upload::Ausgang> sendung,
                      const upload::SendeOptionen& optionen) {
  if (auto* ende = std::get_if<upload::Ausgang>(&sendung)) return std::move(*ende);
  Anzeige anzeige(c, optionen.Quiet);
  return std::get<upload::Sendung>(sendung).Sende(c.Ctx(), anzeige);
}

void gibLinkAus(cli::Command& c, const api::PushSummary& summary, const upload::SendeOptionen& optionen) {
  // For scripts, the whole summary instead of the link; standard error is the same either way.
  if (optionen.Json) {
    c.Aus() << api::PushSummaryJson(summary) << '\n';
  } else {
    c.Aus() << OhneSteuerzeichen(summary.URL) << '\n';
  }
  c.Aus().flush();
  if (optionen.Quiet) return;
  c.Err() << "\nGültig:   " << ui::FormatExpiry(summary.ExpiresAt) << '\n';
  if (summary.BurnAfterAccess) c.Err() << "Hinweis:  Der Link verfällt, sobald er einmal geöffnet wurde.\n";
}

}  // namespace dervo::cmd
