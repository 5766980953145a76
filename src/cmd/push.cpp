// The push: `dervo FILE...` prepares the files, creates the push and hands it to its owner in the upload
// layer, which sends it; the link or the failure is what the user reads.
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "base/quote.hpp"
#include "cmd/ausgang.hpp"
#include "cmd/optionen.hpp"
#include "cmd/push.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"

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
  auto sendeOptionen = leseSendeOptionen(c);
  if (!sendeOptionen) return Fehlschlag(sendeOptionen.error());
  if (Status s = pruefeServerOption(); !s) return s;
  // /dev/null holds the place of a closed standard input: read, it would give an empty file nobody sent.
  if (StandardeingabeGeschlossen() && std::ranges::find(pfade, upload::kStandardeingabe) != pfade.end())
    return Fehlschlag(Ende(Fall::EingabeGeschlossen));
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  // The archives belong to `vorbereitung` until the push's state takes them over; until then every way out
  // removes them.
  auto vorbereitung = upload::Vorbereitung::Aus(pfade, *store, upload::Eingabe{STDIN_FILENO, o.name});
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
  upload::Ausgang ausgang = sende(c, std::move(sendung), *sendeOptionen);
  return bewerte(c, ausgang, /*fortsetzung=*/false, *sendeOptionen).ergebnis;
}

}  // namespace dervo::cmd
