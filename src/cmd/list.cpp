/*
 * Registers the `list` command (alias `ls`), which connects, fetches the user's pushes from the
 * server and prints them as a table or, with --json, as JSON lines. A failure to connect or fetch
 * ends the run with that error.
 */
#include <ostream>

#include "api/summary_json.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "ui/format.hpp"
#include "ui/tabelle.hpp"

namespace dervo::cmd {

namespace {

Status listePushes(cli::Command& c) {
  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  auto pushes = v->client->ListPushes(c.Ctx());
  if (!pushes) return Fehlschlag(pushes.error());
  // An empty list prints only a note on standard error and still succeeds, so a script reading
  // standard output gets no lines.
  if (pushes->empty()) {
    c.Err() << "Noch nichts hochgeladen.\n";
    return {};
  }
  if (optionen().json) {
    // JSON Lines: one push per line, in the server's order like the table.
    for (const auto& p : *pushes)
      c.Aus() << api::PushSummaryJson(p) << '\n';
    return {};
  }
  ui::Tabelle t;
  t.Zeile({"ID", "BEZEICHNUNG", "GRÖSSE", "DATEIEN", "GÜLTIG", "ZUGRIFFE", "LINK"});
  for (const auto& p : *pushes) {
    // A push without a name shows a dash, so the column is never blank.
    t.Zeile({p.ID, p.Name.empty() ? "–" : p.Name, ui::FormatSize(p.TotalSize), std::to_string(p.FileCount),
             ui::FormatExpiry(p.ExpiresAt), std::to_string(p.DownloadCount), p.URL});
  }
  // A table that cannot be written counts as a failure, not a silent success.
  if (!t.Schreibe(c.Aus())) return Fehlschlag("Die Ausgabe ließ sich nicht schreiben.");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newListCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "list";
  c->aliase = {"ls"};
  c->kurz = "Eigene Pushes auflisten";
  c->argumente = cli::KeineArgumente();
  // Writes into the shared options, the same field the push's --json uses.
  c->SchalterFlag("json", 0, &optionen().json, "je Push eine JSON-Zeile statt der Tabelle, für Skripte");
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) { return listePushes(cmd); };
  return c;
}

}  // namespace dervo::cmd
