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

using dervo::devserver::Einstellungen;

// Printed to standard output for -h or --help. It describes every option, the /__test/ endpoints
// and the single ready line, so it has to be kept in step with leseArgumente and the server.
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

Testschnittstelle (nur mit --test; diese Anfragen werden weder gezählt noch verzögert):
  POST /__test/login               meldet das Konto an: {"accessToken", "refreshToken", "expiresIn"}
  POST /__test/fault               setzt eine Störung (Antwort 204), ein JSON-Objekt mit "kind":
    {"kind":"fail","count":N,"status":S,"error":"code","route":R,"chunk":K,"missing":[M,...]}
                                   die nächsten N Anfragen an R werden mit S und {"error":"code"} abgewiesen
                                   (mit "missing" als Liste fehlender Teile, nur bei einer Route außer chunk)
    {"kind":"drop","count":N,"route":R,"chunk":K}
                                   die nächsten N Anfragen an R bleiben ohne Antwort (Verbindung getrennt)
    {"kind":"drop-after-store","count":N,"chunk":K}
                                   die nächsten N Teile werden gespeichert, die Antwort bleibt aus
    {"kind":"unauthorized","count":N}
                                   die nächsten N Anfragen mit gültigem Token bekommen 401
    {"kind":"refresh","count":N,"status":S}
                                   die nächsten N Erneuerungen scheitern mit S
    {"kind":"delay","prefix":"/api/...","ms":D}
                                   Anfragen, deren Pfad so beginnt, warten D ms (0 hebt es auf)
    R: "chunk" (Standard, PUT /api/uploads/ID/chunks/N), "status" (GET /api/uploads/ID),
       "complete" (POST /api/uploads/ID/complete) oder "finalize" (POST /api/pushes/ID/finalize);
    K: nur Teil Nummer K (nur bei chunk). Standardwerte: count 1, status 500, error injected_failure.
  GET  /__test/stats               Zähler: {"requests":{"PUT /api/uploads/*/chunks/*":N,...},
                                   "refreshRequests":N, "maxChunksInFlight":N, "connections":N,
                                   "chunkRequests":{"UPLOADID":{"0":N,...}}, (Anfragen je Teil, jeder Ausgang)
                                   "chunkBytesPer100ms":{"ZEHNTEL":BYTES,...}} (angekommene Bytes von Teilen
                                   je Zehntelsekunde seit Start oder Reset)
  POST /__test/reset               setzt Zähler und Störungen zurück (Pushes und Tokens bleiben)
  POST /__test/pushes/ID/expire    lässt den Push ablaufen
  POST /__test/uploads/ID/chunks/N/drop
                                   vergisst den gespeicherten Teil N eines nicht abgeschlossenen Uploads
  POST /__test/tokens/expire       {"accessToken":"..."} lässt dieses Token ablaufen, ohne Rumpf alle
  Einen Push löscht DELETE /api/pushes/ID wie "dervo rm"; seine Uploads antworten danach mit 404.
  POST /__test/outage              {"ms":D,"status":S,"error":"code"}: ein Ausfall; D ms lang wird jede Anfrage
                                   mit S abgewiesen, ohne "status" bleibt sie ohne Antwort (Verbindung
                                   getrennt). Pushes und Tokens bleiben. "ms":0 oder reset beendet ihn
  GET  /__test/outage              {"remainingMs":N,"requests":N}: Restdauer, getroffene Anfragen
  POST /__test/hold                {"count":N,"chunk":K}: die nächsten N Teile (nur Teil K) warten, sobald ihr
                                   Rumpf angekommen ist, vor Speichern und Antwort, bis release oder reset
  GET  /__test/hold                {"held":N}: Teile, die gerade warten
  POST /__test/release             lässt alle wartenden Teile weiter

Sobald er bereit ist, schreibt er genau eine Zeile auf die Standardausgabe:
  dervo-devserver läuft auf http://HOST:PORT
Strg+C (SIGINT) oder SIGTERM beendet ihn.

Beispiel:
  dervo-devserver --auto-approve &
  dervo login http://127.0.0.1:8080
)";

// Thrown by the parsing helpers and caught only in main, which prints meldung with a hint to
// --help and exits with status 2.
struct UngueltigeOption {
  std::string meldung;
};

// Parses a whole decimal integer of type Zahl that is at least mindestens; the option name only
// goes into the error sentence.
template <typename Zahl>
Zahl leseZahl(std::string_view option, std::string_view text, Zahl mindestens) {
  Zahl zahl{};
  auto [rest, fehler] = std::from_chars(text.data(), text.data() + text.size(), zahl);
  // from_chars fails on empty text, a leading '+' or space, or a value outside Zahl's range. A
  // trailing rest such as "10k" and a value below the minimum are refused too, e.g. "--chunk-size
  // 0" with minimum 1.
  if (fehler != std::errc() || rest != text.data() + text.size() || zahl < mindestens) {
    throw UngueltigeOption{
        fmt::format("{} erwartet eine ganze Zahl ab {}, nicht \"{}\".", option, mindestens, text)};
  }
  return zahl;
}

void leseAdresse(std::string_view text, Einstellungen& o) {
  // The last colon separates the port, so an IPv6 address keeps its inner colons: "[::1]:8080"
  // splits into "[::1]" and "8080".
  auto trenner = text.rfind(':');
  // A missing colon, or an empty host as in ":8080", is refused here; an empty port fails later in
  // leseZahl.
  if (trenner == std::string_view::npos || trenner == 0) {
    throw UngueltigeOption{fmt::format("--listen erwartet HOST:PORT, nicht \"{}\".", text)};
  }
  std::string_view host = text.substr(0, trenner);
  // Surrounding brackets are removed, so "[::1]" becomes "::1"; "[]" is kept as it is because it
  // is only two characters long.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.host = host;
  // A minimum of 0 allows port 0, which the help describes as picking a free port. leseZahl has no
  // maximum, so the upper bound is checked on the next line.
  o.port = leseZahl<int>("--listen", text.substr(trenner + 1), 0);
  if (o.port > 65535) throw UngueltigeOption{fmt::format("Der Port {} ist zu groß.", o.port)};
}

// Reads the arguments into the options; nullopt when the help was asked for.
std::optional<Einstellungen> leseArgumente(int argc, char** argv) {
  // The setters below capture o by reference and fill it in place; the map only lives for this
  // call.
  Einstellungen o;
  using Setzer = std::function<void(std::string_view)>;
  // Options that take a value, given either as "--name=value" or as the following argument. The
  // two flags without a value are handled in the loop.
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
  // The port is 8080 unless a later --listen overwrites it.
  o.port = 8080;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help wins as soon as it is reached, but arguments before it are already parsed, so
    // "--chunk-size 0 -h" still ends in an error.
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg == "--auto-approve") {
      o.autoFreigabe = true;
      continue;
    }
    if (arg == "--test") {
      o.testSchnittstelle = true;
      continue;
    }
    // Without '=', substr(0, npos) is the whole argument, so "--data" and "--data=x" both look up
    // "--data". A flag given a value, such as "--test=1", is an unknown option.
    auto gleich = arg.find('=');
    auto setzer = mitWert.find(arg.substr(0, gleich));
    if (setzer == mitWert.end()) throw UngueltigeOption{fmt::format("Unbekannte Option \"{}\".", arg)};
    if (gleich != std::string_view::npos) {
      // The text after the first '=' is taken as it stands, even when it is empty: "--email=" sets
      // an empty address, while "--quota=" fails to parse.
      setzer->second(arg.substr(gleich + 1));
    } else if (i + 1 < argc) {
      // The next argument is consumed as the value, whatever it looks like.
      setzer->second(argv[++i]);
    } else {
      throw UngueltigeOption{fmt::format("{} braucht einen Wert.", arg)};
    }
  }
  return o;
}

}  // namespace

// Exit codes are 2 for bad options, 0 after the help or a normal stop, and 1 when building,
// starting or stopping the server throws.
int main(int argc, char** argv) {
  std::optional<Einstellungen> optionen;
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
  // sigwait waits only for SIGINT and SIGTERM; other signals keep their default action.
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  // With SIGPIPE ignored, writing to a connection that the peer or trenneVerbindung has closed
  // returns an error to the writer instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    // The server lives in this scope, so it is destroyed after Stoppe returns or when an exception
    // leaves the try block.
    dervo::devserver::Server server(std::move(*optionen));
    // std::endl flushes, so a process that reads the output through a pipe sees the ready line at
    // once.
    std::cout << "dervo-devserver läuft auf " << server.Starte() << std::endl;
    int empfangen = 0;
    // Blocks the main thread until one of the two blocked signals is pending; which signal arrived
    // is not used.
    sigwait(&signale, &empfangen);
    server.Stoppe();
  } catch (const std::exception& fehler) {
    std::cerr << "dervo-devserver: " << fehler.what() << '\n';
    return 1;
  }
  return 0;
}
