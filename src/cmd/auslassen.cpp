/*
 * Registers the exclusion switches into the shared Optionen and turns what they collected into
 * packen::PackOptionen, so RegistriereAuslassFlags has to run before parsing and LesePackOptionen
 * after it. -x and --exclude-from both append to the one list o.auslassen, which keeps their
 * command-line order. Each entry remembers its flag, and that decides whether its value is a
 * pattern or a file of patterns.
 */
#include "cmd/auslassen.hpp"

#include "cmd/ausgang.hpp"
#include "cmd/optionen.hpp"
#include "cmd/root.hpp"
#include "packen/musterdatei.hpp"

namespace dervo::cmd {

void RegistriereAuslassFlags(cli::Command& root) {
  Optionen& o = optionen();
  root.ListenFlag("exclude", 'x', &o.auslassen,
                  "in Ordnern auslassen, worauf das Muster passt (wie in .gitignore; mehrfach möglich)",
                  vervollstaendigePfade);
  root.ListenFlag("exclude-from", 0, &o.auslassen, "Muster wie bei --exclude aus einer Datei, eines je Zeile",
                  vervollstaendigePfade);
  root.SchalterFlag("gitignore", 0, &o.gitignore,
                    "in Ordnern auslassen, was ihre .gitignore-Dateien und .git/info/exclude auslassen, "
                    "und .git");
  root.SchalterFlag("exclude-caches", 0, &o.excludeCaches,
                    "von Ordnern mit einer Datei CACHEDIR.TAG nur diese Datei packen");
}

Result<packen::PackOptionen> LesePackOptionen() {
  const Optionen& o = optionen();
  packen::PackOptionen pack;
  // The first pattern or pattern file that fails stops the loop. Its message becomes the whole
  // text of an AuslassenUnbrauchbar end, with exit code kExitEingabe.
  for (const cli::ListenWert& w : o.auslassen) {
    Status s = w.flag == "exclude-from" ? packen::LiesMusterdatei(w.wert, pack.Auslassen.Muster)
                                        : pack.Auslassen.Muster.NimmArgument(w.wert);
    if (!s) return Fehlschlag(Ende(Fall::AuslassenUnbrauchbar, {s.error().Text()}));
  }
  // The two switches are copied unchecked; only the listed patterns can fail.
  pack.Auslassen.Gitignore = o.gitignore;
  pack.Auslassen.Caches = o.excludeCaches;
  return pack;
}

}  // namespace dervo::cmd
