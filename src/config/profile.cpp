// Choosing the server profile from the --server value, the default profile or the only profile.
#include <fmt/format.h>

#include "base/quote.hpp"
#include "config/server_adresse.hpp"
#include "config/store.hpp"

namespace dervo::config {

namespace {

std::string_view ohneSchema(std::string_view s) {
  if (s.starts_with("https://")) s.remove_prefix(8);
  if (s.starts_with("http://")) s.remove_prefix(7);
  return s;
}

std::string profilnamen(const Config& c) {
  std::string namen;
  for (const auto& [name, p] : c.Profiles) {
    if (!namen.empty()) namen += ", ";
    namen += name;
  }
  return namen;
}

// Every address a profile hands out is in the one form that requests and comparisons use.
ProfilWahl wahl(const Profile& p) {
  return ProfilWahl{p.Name, ServerAdresse(p.ServerURL)};
}

}  // namespace

Result<ProfilWahl> Store::ResolveProfile(std::string_view wert) const {
  auto config = LoadConfig();
  if (!config) return Fehlschlag(config.error());
  const auto& profile = config->Profiles;
  if (profile.empty()) return Fehlschlag(ErrNichtAngemeldet);

  if (wert.empty()) {
    if (auto it = profile.find(config->DefaultProfile); it != profile.end()) {
      return wahl(it->second);
    }
    if (profile.size() == 1) return wahl(profile.begin()->second);
    return Fehlschlag(
        fmt::format("mehrere Profile vorhanden ({}); bitte eines mit --server wählen", profilnamen(*config)));
  }

  if (auto it = profile.find(std::string(wert)); it != profile.end()) {
    return wahl(it->second);
  }
  std::string_view gesucht = ohneSchema(wert);
  if (gesucht.ends_with('/')) gesucht.remove_suffix(1);
  for (const auto& [name, p] : profile) {
    if (ohneSchema(p.ServerURL) == gesucht || p.Name == gesucht) return wahl(p);
  }
  return Fehlschlag(fmt::format("kein Profil für {}; bekannt sind: {}", quote(wert), profilnamen(*config)));
}

}  // namespace dervo::config
