/*
 * Replaces each known mark in a completion-script template with text derived from the root
 * command's name, writes the whole result, flushes, and reports a stream failure as a failed
 * Status. Marks are matched only at '@' in a single left-to-right pass, so replaced text is never
 * scanned again, and an '@' that starts no mark is copied unchanged.
 */
#include "cli/skript_vorlage.hpp"

#include "cli/skripte.hpp"

#include <cctype>
#include <ostream>
#include <string>

namespace dervo::cli {

namespace {

// Bytes at or above 0x80 become '_' as well, one per byte, so "mein-tool" gives "mein_tool".
std::string alsBezeichner(std::string_view s) {
  std::string aus(s);
  for (char& c : aus) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 || static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  return aus;
}

}  // namespace

Status schreibeVorlage(std::string_view vorlage, const Command& wurzel, std::ostream& aus,
                       bool mitBeschreibung) {
  const std::string programm = wurzel.Name();
  const std::pair<std::string_view, std::string> marken[] = {
      {"@PROGRAMM@", programm},
      {"@NAME@", InEinfachenAnfuehrungszeichen(programm)},
      {"@FUNK@", alsBezeichner(programm)},
      {"@KOMPLETT@", mitBeschreibung ? "__complete" : "__completeNoDesc"},
  };
  std::string text;
  for (std::size_t i = 0; i < vorlage.size();) {
    bool ersetzt = false;
    if (vorlage[i] == '@') {
      for (const auto& [marke, wert] : marken) {
        if (vorlage.substr(i).starts_with(marke)) {
          text += wert;
          i += marke.size();
          ersetzt = true;
          break;
        }
      }
    }
    if (!ersetzt) text += vorlage[i++];
  }
  aus << text;
  aus.flush();
  // The same text as any other output that could not be written (a full disk, a closed pipe).
  if (!aus) return Fehlschlag("Die Ausgabe ließ sich nicht schreiben.");
  return {};
}

std::string InEinfachenAnfuehrungszeichen(std::string_view s) {
  std::string aus = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quote, writes an escaped quote and reopens it, so it's becomes 'it'\''s'.
      aus += "'\\''";
    } else {
      aus += c;
    }
  }
  return aus + "'";
}

}  // namespace dervo::cli
