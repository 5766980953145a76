// A sample tree shaped like a real program's: a root that takes files, persistent and local flags, a
// command with an alias, commands with argument rules, a group without handler and a hidden command.
// Handlers and completion callbacks record what they were given.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace dervo::cli::probe {

struct Baum {
  std::string server, expire;
  bool quiet = false, buendeln = false;

  std::string gelaufen;  // path of the command whose handler ran
  std::vector<std::string> argumente;

  struct Aufruf {
    std::string kommando;
    std::vector<std::string> argumente;
    std::string wort;
  };
  std::vector<Aufruf> vorschlagAufrufe;

  std::ostringstream aus, err;
  Command wurzel;

  Baum() {
    auto merke = [this](Command& c, const std::vector<std::string>& a) -> Status {
      gelaufen = c.Pfad();
      argumente = a;
      return {};
    };
    auto vorschlaege = [this](std::vector<std::string> kandidaten, int direktive) {
      return [this, kandidaten, direktive](const Command& c, const std::vector<std::string>& a,
                                           std::string_view w) {
        vorschlagAufrufe.push_back({c.Pfad(), a, std::string(w)});
        return Vorschlaege{kandidaten, direktive};
      };
    };

    wurzel.usage = "dervo <datei>...";
    wurzel.kurz = "Teilt Dateien über den Server.";
    wurzel.version = "1.2.3";
    wurzel.ausfuehren = merke;
    wurzel.VererbterTextFlag("server", 's', &server, "https://beispiel.de", "Adresse des Servers");
    wurzel.VererbterSchalterFlag("quiet", 'q', &quiet, "Nur das Ergebnis ausgeben");
    wurzel.TextFlag("expire", 'e', &expire, "", "Ablaufzeit der Freigabe");
    wurzel.SchalterFlag("bündeln", 'b', &buendeln, "Alles als ein Archiv senden");
    EXPECT_TRUE(wurzel.RegistriereFlagVorschlaege(
        "server", vorschlaege({"https://a.example\tErster", "https://b.example"}, direktive::kKeineDateien)));
    wurzel.SetzeAusgabe(&aus, &err);

    auto kind = [&](std::string usage, std::string kurz) {
      auto k = std::make_unique<Command>();
      k->usage = std::move(usage);
      k->kurz = std::move(kurz);
      k->ausfuehren = merke;
      return k;
    };
    auto login = kind("login <server>", "Meldet am Server an");
    login->argumente = GenauArgumente(1);
    auto list = kind("list", "Listet die Freigaben auf");
    list->aliase = {"ls"};
    list->argumente = KeineArgumente();
    auto rm = kind("rm <id>...", "Löscht Freigaben");
    rm->argumente = MindestensArgumente(1);
    rm->argumentVorschlaege =
        vorschlaege({"abc\tErste", "abd\tZweite"}, direktive::kKeinLeerzeichen | direktive::kKeineDateien);
    auto grp = kind("grp", "Gruppe von Kommandos");
    grp->ausfuehren = nullptr;
    grp->Hinzufuegen(kind("größe", "Zeigt Größen"));
    grp->Hinzufuegen(kind("alt", "Älteres"));
    auto geheim = kind("geheim", "Versteckt");
    geheim->versteckt = true;

    std::vector<std::unique_ptr<Command>> kinder;
    kinder.push_back(std::move(login));
    kinder.push_back(std::move(list));
    kinder.push_back(std::move(rm));
    kinder.push_back(std::move(grp));
    kinder.push_back(std::move(geheim));
    wurzel.HinzufuegenAlle(std::move(kinder));
  }

  [[nodiscard]] Status Lauf(const std::vector<std::string>& args) {
    return wurzel.Ausfuehren(Context::Background(), args);
  }

  // The command at the end of `namen`, walked by name from the root.
  [[nodiscard]] Command& Kommando(const std::vector<std::string>& namen) {
    Command* c = &wurzel;
    for (const std::string& n : namen) {
      Command* naechstes = nullptr;
      for (const auto& k : c->Kinder()) {
        if (k->Name() == n) naechstes = k.get();
      }
      if (naechstes == nullptr) {
        ADD_FAILURE() << "kein Kommando " << n;
        return wurzel;
      }
      c = naechstes;
    }
    return *c;
  }

  [[nodiscard]] std::string Hilfe(const std::vector<std::string>& namen) {
    std::ostringstream o;
    Kommando(namen).SchreibeHilfe(o);
    return o.str();
  }
};

// A command line as one text for failure messages: each word in brackets.
inline std::string alsText(const std::vector<std::string>& worte) {
  std::string s;
  for (const auto& x : worte)
    s += "[" + x + "]";
  return s;
}

}  // namespace dervo::cli::probe
