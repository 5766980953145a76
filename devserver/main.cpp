// dervo-devserver: starts the dev server from the command line and runs it until SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "devserver/server.hpp"

namespace {

using dervo::devserver::Optionen;

constexpr std::string_view kHilfe = R"(Aufruf: dervo-devserver [OPTIONEN]

Startet einen lokalen Stellvertreter des Dateiservers, mit dem dervo spricht: Geräteanmeldung mit
Bestätigungsseite, Tokens, Pushes mit Teil-Uploads, Freigabelinks und Downloads für "dervo update".
Er hat ein Konto, hält alles im Speicher und ist für Tests und Vorführungen gedacht.

Optionen:
  --listen HOST:PORT     Adresse, auf der er lauscht (Standard 127.0.0.1:8080; Port 0 wählt einen freien)
  --data ORDNER          Ordner für Teile und Dateien (Standard: ein temporärer Ordner, beim Ende gelöscht)
  --updates ORDNER       Ordner mit dervo-PLATTFORM und optional dervo-PLATTFORM.version
  --chunk-size BYTES     Teilgröße der Uploads (Standard 8388608)
  --auto-approve         Geräteanmeldungen gelten sofort als bestätigt
  --poll-interval S      Abfrageabstand, der dem Client genannt wird (Standard 5)
  --code-lifetime S      Gültigkeit eines Anmeldecodes in Sekunden (Standard 600)
  --access-lifetime S    Gültigkeit eines Zugangstokens in Sekunden (Standard 900)
  --email E              E-Mail-Adresse des Kontos (Standard dev@example.org)
  --role R               Rolle des Kontos (Standard user)
  --quota BYTES          Speicherplatz des Kontos (Standard unbegrenzt)
  --test                 Fehlerinjektion und Zähler unter /__test/ anbieten
  -h, --help             diese Hilfe zeigen

Sobald er bereit ist, schreibt er genau eine Zeile auf die Standardausgabe:
  dervo-devserver läuft auf http://HOST:PORT
Strg+C (SIGINT) oder SIGTERM beendet ihn.

Beispiel:
  dervo-devserver --auto-approve &
  dervo login http://127.0.0.1:8080
)";

struct UngueltigeOption {
  std::string meldung;
};

template <typename Zahl>
Zahl leseZahl(std::string_view option, std::string_view text, Zahl mindestens) {
  Zahl zahl{};
  auto [rest, fehler] = std::from_chars(text.data(), text.data() + text.size(), zahl);
  if (fehler != std::errc() || rest != text.data() + text.size() || zahl < mindestens) {
    throw UngueltigeOption{
        fmt::format("{} erwartet eine ganze Zahl ab {}, nicht \"{}\".", option, mindestens, text)};
  }
  return zahl;
}

void leseAdresse(std::string_view text, Optionen& o) {
  auto trenner = text.rfind(':');
  if (trenner == std::string_view::npos || trenner == 0) {
    throw UngueltigeOption{fmt::format("--listen erwartet HOST:PORT, nicht \"{}\".", text)};
  }
  std::string_view host = text.substr(0, trenner);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.host = host;
  o.port = leseZahl<int>("--listen", text.substr(trenner + 1), 0);
  if (o.port > 65535) throw UngueltigeOption{fmt::format("Der Port {} ist zu groß.", o.port)};
}

// Reads the arguments into the options; nullopt when the help was asked for.
std::optional<Optionen> leseArgumente(int argc, char** argv) {
  Optionen o;
  using Setzer = std::function<void(std::string_view)>;
  const std::map<std::string_view, Setzer> mitWert = {
      {"--listen", [&](std::string_view w) { leseAdresse(w, o); }},
      {"--data", [&](std::string_view w) { o.datenVerzeichnis = w; }},
      {"--updates", [&](std::string_view w) { o.updateVerzeichnis = w; }},
      {"--chunk-size",
       [&](std::string_view w) { o.chunkGroesse = leseZahl<std::int64_t>("--chunk-size", w, 1); }},
      {"--poll-interval",
       [&](std::string_view w) { o.pollIntervall = leseZahl<int>("--poll-interval", w, 0); }},
      {"--code-lifetime",
       [&](std::string_view w) { o.codeLebensdauer = leseZahl<int>("--code-lifetime", w, 0); }},
      {"--access-lifetime",
       [&](std::string_view w) { o.accessLebensdauer = leseZahl<int>("--access-lifetime", w, 0); }},
      {"--email", [&](std::string_view w) { o.email = w; }},
      {"--role", [&](std::string_view w) { o.rolle = w; }},
      {"--quota", [&](std::string_view w) { o.kontingent = leseZahl<std::int64_t>("--quota", w, 0); }},
  };
  o.port = 8080;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg == "--auto-approve") {
      o.autoFreigabe = true;
      continue;
    }
    if (arg == "--test") {
      o.testSchnittstelle = true;
      continue;
    }
    auto gleich = arg.find('=');
    auto setzer = mitWert.find(arg.substr(0, gleich));
    if (setzer == mitWert.end()) throw UngueltigeOption{fmt::format("Unbekannte Option \"{}\".", arg)};
    if (gleich != std::string_view::npos) {
      setzer->second(arg.substr(gleich + 1));
    } else if (i + 1 < argc) {
      setzer->second(argv[++i]);
    } else {
      throw UngueltigeOption{fmt::format("{} braucht einen Wert.", arg)};
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Optionen> optionen;
  try {
    optionen = leseArgumente(argc, argv);
  } catch (const UngueltigeOption& fehler) {
    std::cerr << "dervo-devserver: " << fehler.meldung << "\nMehr mit: dervo-devserver --help\n";
    return 2;
  }
  if (!optionen) {
    std::cout << kHilfe;
    return 0;
  }

  // The signals are taken by sigwait below; blocked before the server's threads exist, they inherit
  // the mask and never run a handler themselves.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    dervo::devserver::Server server(std::move(*optionen));
    std::cout << "dervo-devserver läuft auf " << server.Starte() << std::endl;
    int empfangen = 0;
    sigwait(&signale, &empfangen);
    server.Stoppe();
  } catch (const std::exception& fehler) {
    std::cerr << "dervo-devserver: " << fehler.what() << '\n';
    return 1;
  }
  return 0;
}
