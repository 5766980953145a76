// The state file's text: written as a stream (a state may record millions of chunks, and a tree of JSON
// values would cost many times the text), and read with an event parser into the records directly.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "upload/state.hpp"

namespace dervo::upload {

// The writer's and the reader's helpers live in a namespace of their own: builds that compile several files
// as one must not meet their short names twice.
namespace zustandstext {
namespace {

// The layout of JsonText: two blanks per level; a file entry's members sit on level 3, its chunks on 4.
void zeile(std::string& aus, int ebene) {
  // A member or element always starts on a fresh line, so no line ends in blanks.
  aus += '\n';
  aus.append(static_cast<std::size_t>(ebene) * 2, ' ');
}

void mitglied(std::string& aus, int ebene, std::string_view key, bool erstes) {
  // The comma follows the previous value on its line, before the line feed.
  if (!erstes) aus += ',';
  zeile(aus, ebene);
  HaengeJsonTextAn(aus, key);
  aus += ": ";
}

void text(std::string& aus, int ebene, std::string_view key, std::string_view wert, bool erstes = false) {
  mitglied(aus, ebene, key, erstes);
  HaengeJsonTextAn(aus, wert);
}

void zahl(std::string& aus, int ebene, std::string_view key, std::int64_t wert) {
  mitglied(aus, ebene, key, false);
  // Integers are written in plain decimal, which the reader's integer callbacks take.
  fmt::format_to(std::back_inserter(aus), "{}", wert);
}

void schalter(std::string& aus, int ebene, std::string_view key, bool wert) {
  mitglied(aus, ebene, key, false);
  aus += wert ? "true" : "false";
}

void schreibeDatei(std::string& aus, const StateFile& f) {
  aus += '{';
  // Only the first member passes erstes; every later one is preceded by a comma. The member order
  // is fixed.
  text(aus, 3, "path", f.Path, true);
  text(aus, 3, "fileId", f.FileID);
  text(aus, 3, "uploadId", f.UploadID);
  text(aus, 3, "name", f.Name);
  text(aus, 3, "checksum", f.Checksum);
  zahl(aus, 3, "size", f.Size);
  zahl(aus, 3, "chunkSize", f.ChunkSize);
  zahl(aus, 3, "total", f.Total);
  // "generated" appears only when true. An absent member leaves the reader's default false.
  if (f.Generated) schalter(aus, 3, "generated", true);
  mitglied(aus, 3, "done", false);
  // Three forms: null while DoneFilled is false, "[]" when filled but empty, else one number per
  // line on level 4 with the bracket back on level 3. The reader leaves DoneFilled false on null
  // and sets it on any list, so the distinction survives a round trip.
  if (!f.DoneFilled) {
    aus += "null";
  } else if (f.Done.empty()) {
    aus += "[]";
  } else {
    aus += '[';
    for (std::size_t i = 0; i < f.Done.size(); ++i) {
      if (i > 0) aus += ',';
      zeile(aus, 4);
      fmt::format_to(std::back_inserter(aus), "{}", f.Done[i]);
    }
    zeile(aus, 3);
    aus += ']';
  }
  schalter(aus, 3, "completed", f.Completed);
  // The entry's closing brace returns to level 2, where the entry opened.
  zeile(aus, 2);
  aus += '}';
}

// The digits of all numbers 0 … n − 1 written in decimal.
std::int64_t ziffernBis(std::int64_t n) {
  // Counts digits band by band. Example: n = 12 gives 1 for the 0, 9 for 1 … 9 and 2 × 2 for 10
  // and 11, 14 in all.
  std::int64_t summe = n > 0 ? 1 : 0;  // the 0
  std::int64_t von = 1;
  for (int stellen = 1; von < n && stellen <= 19; ++stellen) {
    // Once von·10 would overflow, the band ends at n. At most 19 bands are needed, the digits of
    // the largest int64.
    const std::int64_t bis = von > std::numeric_limits<std::int64_t>::max() / 10 ? n : std::min(n, von * 10);
    summe += (bis - von) * stellen;
    von = bis;
  }
  return summe;
}

Error typFehler(std::string_view wo, std::string_view erwartet) {
  return Error(fmt::format("falscher Typ bei {}: erwartet {}", quote(wo), erwartet));
}

// Builds a State from the parser's events. Absent or null members leave their field as it is, a wrong type
// is an error, unknown members are skipped whole, and a repeated member counts as its last occurrence.
class Leser {
 public:
  using Zahl = std::int64_t;

  // Inside a skipped member a null is just a scalar. At a member's value it leaves the field as it
  // is and returns to the object.
  bool null() {
    if (ueberspringt()) return skalar();
    switch (ort_) {
      case Ort::WurzelWert:
      case Ort::DateiWert:
        ort_ = ort_ == Ort::WurzelWert ? Ort::Wurzel : Ort::Datei;
        return true;
      case Ort::Dateien:
        return scheitere(Error("ein Dateieintrag ist leer"));
      case Ort::Done:
        return nimmZahl(0);  // a null element counts as 0, like an absent value
      default:
        return scheitere(Error("kein Objekt"));
    }
  }
  bool boolean(bool b) {
    if (ueberspringt()) return skalar();
    // Only the file members "generated" and "completed" take a boolean. At the root or in "done"
    // one is a type error.
    if (ort_ != Ort::DateiWert) return falsch(erwartetFuer());
    StateFile& f = state_.Files.back();
    if (key_ == "generated") {
      f.Generated = b;
    } else if (key_ == "completed") {
      f.Completed = b;
    } else {
      return falsch(erwartetFuer());
    }
    ort_ = Ort::Datei;
    return true;
  }
  bool number_integer(std::int64_t z) { return zahl(z); }
  // nlohmann reports non-negative integers here and negative ones through number_integer. So
  // "limitRate" takes the full uint64 range, while a negative "limitRate" reaches zahl at the root
  // and fails as a type error.
  bool number_unsigned(std::uint64_t z) {
    if (ueberspringt()) return skalar();
    if (ort_ == Ort::WurzelWert && key_ == "limitRate") {
      state_.LimitRate = z;
      ort_ = Ort::Wurzel;
      return true;
    }
    // Every other number must fit int64 before zahl can take it.
    if (z > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return scheitere(Error(fmt::format("Zahl bei {} ist zu groß", quote(key_))));
    return zahl(static_cast<std::int64_t>(z));
  }
  bool number_float(double, const std::string&) {
    if (ueberspringt()) return skalar();
    // A float is refused even with an integral value: "size": 1.0 is an error.
    return falsch(erwartetFuer());
  }
  bool string(std::string& s) {
    if (ueberspringt()) return skalar();
    // The limit holds for every string before anything is assigned, "created" included.
    if (s.size() > kMaxStateText)
      return scheitere(Error(fmt::format("der Text bei {} ist zu lang", quote(key_))));
    if (ort_ == Ort::WurzelWert) {
      ort_ = Ort::Wurzel;
      if (key_ == "pushId") return setze(state_.PushID, s);
      if (key_ == "server") return setze(state_.Server, s);
      if (key_ == "profile") return setze(state_.Profile, s);
      if (key_ == "name") return setze(state_.Name, s);
      if (key_ == "created") {
        auto t = ParseRFC3339(s);
        // A time ParseRFC3339 refuses becomes the reader's error.
        if (!t) return scheitere(t.error());
        state_.Created = *t;
        return true;
      }
      ort_ = Ort::WurzelWert;
      return falsch(erwartetFuer());
    }
    if (ort_ == Ort::DateiWert) {
      ort_ = Ort::Datei;
      StateFile& f = state_.Files.back();
      if (key_ == "path") return setze(f.Path, s);
      if (key_ == "fileId") return setze(f.FileID, s);
      if (key_ == "uploadId") return setze(f.UploadID, s);
      if (key_ == "name") return setze(f.Name, s);
      if (key_ == "checksum") return setze(f.Checksum, s);
      ort_ = Ort::DateiWert;
      return falsch(erwartetFuer());
    }
    return falsch(erwartetFuer());
  }
  bool binary(Json::binary_t&) { return scheitere(Error("unerwartete Binärdaten")); }

  // Only the root and the entries of "files" open objects. "server": {} fails as a type error.
  bool start_object(std::size_t) {
    if (ueberspringt()) return tiefer();
    switch (ort_) {
      case Ort::Anfang:
        ort_ = Ort::Wurzel;
        return true;
      case Ort::Dateien:
        // Each object in "files" appends an entry, and the following members fill Files.back().
        state_.Files.emplace_back();
        ort_ = Ort::Datei;
        return true;
      default:
        return falsch(erwartetFuer());
    }
  }
  bool key(std::string& k) {
    // Keys inside a skipped value change nothing.
    if (ueberspringt()) return true;
    key_ = std::move(k);
    if (ort_ == Ort::Wurzel) {
      // A key known only at the other level is skipped, not refused: "size" at the root is
      // ignored. "name" is known at both levels.
      if (bekannt(key_, {"pushId", "server", "profile", "created", "name", "limitRate", "files"})) {
        ort_ = Ort::WurzelWert;
        return true;
      }
      zurueck_ = Ort::Wurzel;
    } else {
      if (bekannt(key_, {"path", "fileId", "uploadId", "name", "checksum", "size", "chunkSize", "total",
                         "generated", "done", "completed"})) {
        ort_ = Ort::DateiWert;
        return true;
      }
      zurueck_ = Ort::Datei;
    }
    // The skip starts at depth 0 and later returns to the level noted in zurueck_.
    ort_ = Ort::Ueberspringen;
    tiefe_ = 0;
    return true;
  }
  bool end_object() {
    if (ueberspringt()) return hoeher();
    if (ort_ == Ort::Datei) {
      ort_ = Ort::Dateien;
      // Each entry's geometry is checked as soon as its object closes.
      return pruefeDatei(state_.Files.back());
    }
    // Any other closing object that is not skipped is the root's.
    ort_ = Ort::Ende;
    return true;
  }
  bool start_array(std::size_t) {
    if (ueberspringt()) return tiefer();
    if (ort_ == Ort::WurzelWert && key_ == "files") {
      // A repeated "files" replaces the earlier list, so its last occurrence counts.
      state_.Files.clear();
      ort_ = Ort::Dateien;
      return true;
    }
    if (ort_ == Ort::DateiWert && key_ == "done") {
      StateFile& f = state_.Files.back();
      // A repeated "done" in one entry first takes its earlier numbers back out of the count.
      gezaehlt_ -= static_cast<std::int64_t>(f.Done.size());
      f.Done.clear();
      f.DoneFilled = true;
      ort_ = Ort::Done;
      return true;
    }
    // An array at the top is refused as a document that is no object.
    if (ort_ == Ort::Anfang) return scheitere(Error("kein Objekt"));
    return falsch(erwartetFuer());
  }
  bool end_array() {
    if (ueberspringt()) return hoeher();
    if (ort_ == Ort::Done) {
      StateFile& f = state_.Files.back();
      // Restores Done's order and uniqueness: [5,1,5] becomes {1,5}. The count has already charged
      // all three numbers.
      std::ranges::sort(f.Done);
      f.Done.erase(std::unique(f.Done.begin(), f.Done.end()), f.Done.end());
      ort_ = Ort::Datei;
      return true;
    }
    // Only "files" and "done" open arrays outside a skip, so any other end is that of "files".
    ort_ = Ort::Wurzel;  // the end of "files"
    return true;
  }
  bool parse_error(std::size_t stelle, const std::string&, const nlohmann::detail::exception&) {
    // A position at or past the input's length means the text ended early.
    if (stelle >= laenge_) return scheitere(Error("unerwartetes Ende der JSON-Eingabe"));
    return scheitere(Error(fmt::format("ungültiges JSON bei Byte {}", stelle)));
  }

  explicit Leser(std::size_t laenge) : laenge_(laenge) {}

  [[nodiscard]] Result<State> Ergebnis(bool gelesen) {
    if (fehler_) return Fehlschlag(*fehler_);
    // The recorded error wins over this generic one. Empty input or a root that never closed ends
    // here.
    if (!gelesen || ort_ != Ort::Ende) return Fehlschlag("kein Objekt");
    return std::move(state_);
  }

 private:
  enum class Ort { Anfang, Wurzel, WurzelWert, Dateien, Datei, DateiWert, Done, Ueberspringen, Ende };

  static bool bekannt(std::string_view k, std::initializer_list<std::string_view> namen) {
    return std::ranges::find(namen, k) != namen.end();
  }
  bool ueberspringt() const { return ort_ == Ort::Ueberspringen; }
  // A skipped member ends with its scalar, or with the end of the object or array it opened.
  bool skalar() {
    // At depth 0 the skipped member was a scalar and ends with it. Scalars inside a skipped
    // container change nothing.
    if (tiefe_ == 0) ort_ = zurueck_;
    return true;
  }
  bool tiefer() {
    ++tiefe_;
    return true;
  }
  bool hoeher() {
    // Example: "x": {"a":[1,2]} goes to depth 1, then 2, back to 1, and at 0 the skip is over.
    if (--tiefe_ == 0) ort_ = zurueck_;
    return true;
  }
  bool scheitere(Error e) {
    // Only the first error is kept.
    if (!fehler_) fehler_ = std::move(e);
    return false;
  }
  bool falsch(std::string_view erwartet) {
    // An empty key means no member was seen yet, so the message names the document.
    return scheitere(typFehler(key_.empty() ? "Dokument" : key_, erwartet));
  }
  std::string_view erwartetFuer() const {
    if (ort_ == Ort::Anfang || ort_ == Ort::Dateien) return "ein Objekt";
    if (key_ == "files") return "eine Liste";
    if (key_ == "done") return "eine Liste von Zahlen";
    if (key_ == "size" || key_ == "chunkSize" || key_ == "total") return "eine ganze Zahl";
    if (key_ == "limitRate") return "eine ganze Zahl ab 0";
    if (key_ == "generated" || key_ == "completed") return "true oder false";
    if (key_ == "created") return "eine Zeitangabe";
    return "einen Text";
  }
  bool setze(std::string& ziel, std::string& wert) {
    ziel = std::move(wert);
    return true;
  }
  bool zahl(std::int64_t z) {
    if (ueberspringt()) return skalar();
    if (ort_ == Ort::Done) return nimmZahl(z);
    if (ort_ != Ort::DateiWert) return falsch(erwartetFuer());
    StateFile& f = state_.Files.back();
    if (key_ == "size") {
      f.Size = z;
    } else if (key_ == "chunkSize") {
      f.ChunkSize = z;
    } else if (key_ == "total") {
      f.Total = z;
    } else {
      return falsch(erwartetFuer());
    }
    ort_ = Ort::Datei;
    return true;
  }
  bool nimmZahl(std::int64_t z) {
    // The count runs over all files. The kMaxStateZahlen + 1st number fails.
    if (++gezaehlt_ > kMaxStateZahlen)
      return scheitere(Error(fmt::format("der Zustand nennt mehr als {} Teile", kMaxStateZahlen)));
    state_.Files.back().Done.push_back(z);
    return true;
  }
  // A geometry that does not add up would make the chunk list unbounded or wrong: such a file is not ours.
  bool pruefeDatei(const StateFile& f) {
    auto anzahl = ChunkAnzahl(f.Size, f.ChunkSize);
    // Example: Size 10 with ChunkSize 4 gives 3, so Total 3 passes and Total 2 fails. An empty
    // file passes with Total 0 or 1. Negative sizes and chunk sizes below 1 fail.
    if (!anzahl || f.Total > kMaxChunks || (f.Total != *anzahl && !(f.Size == 0 && f.Total == 1)))
      return scheitere(Error(fmt::format("unstimmige Teilung bei {}", quote(f.Path))));
    return true;
  }

  // The input's length, used only to tell a truncated input from invalid JSON.
  std::size_t laenge_;
  State state_;
  Ort ort_ = Ort::Anfang;
  // The level a skipped member returns to.
  Ort zurueck_ = Ort::Wurzel;
  // The nesting depth within a skipped value.
  int tiefe_ = 0;
  std::string key_;
  // Chunk numbers read so far, over all files, repeats included.
  std::int64_t gezaehlt_ = 0;
  std::optional<Error> fehler_;
};

}  // namespace
}  // namespace zustandstext

std::optional<std::int64_t> ChunkAnzahl(std::int64_t groesse, std::int64_t chunkGroesse) {
  if (groesse < 0 || chunkGroesse < 1) return std::nullopt;
  // Rounds up without adding to groesse, so nothing can overflow. Examples: (10,4) gives 2 + 1 =
  // 3, (8,4) gives 2 and (0,4) gives 0.
  return groesse / chunkGroesse + (groesse % chunkGroesse != 0);
}

std::string StateText(const State& s) {
  std::string aus = "{";
  zustandstext::text(aus, 1, "pushId", s.PushID, true);
  zustandstext::text(aus, 1, "server", s.Server);
  zustandstext::text(aus, 1, "profile", s.Profile);
  zustandstext::text(aus, 1, "created", FormatRFC3339(s.Created));
  // An empty name and a limitRate of 0 are left out, and the reader's defaults are exactly these.
  if (!s.Name.empty()) zustandstext::text(aus, 1, "name", s.Name);
  if (s.LimitRate > 0) {
    zustandstext::mitglied(aus, 1, "limitRate", false);
    // Written unsigned, so the reader takes it through number_unsigned.
    fmt::format_to(std::back_inserter(aus), "{}", s.LimitRate);
  }
  zustandstext::mitglied(aus, 1, "files", false);
  if (s.Files.empty()) {
    aus += "[]";
  } else {
    aus += '[';
    for (std::size_t i = 0; i < s.Files.size(); ++i) {
      if (i > 0) aus += ',';
      zustandstext::zeile(aus, 2);
      zustandstext::schreibeDatei(aus, s.Files[i]);
    }
    zustandstext::zeile(aus, 1);
    aus += ']';
  }
  aus += "\n}\n";
  return aus;
}

Result<State> ParseState(std::string_view text) {
  // The same limit the file reader uses, applied before any parsing.
  if (static_cast<std::int64_t>(text.size()) > kMaxStateBytes)
    return Fehlschlag(fmt::format("der Zustand ist größer als {} Bytes", kMaxStateBytes));
  // nlohmann's reader stops at a NUL byte as if the input ended there; JSON has no place for one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Fehlschlag(fmt::format("ungültiges JSON bei Byte {}", nul + 1));
  zustandstext::Leser leser(text.size());
  bool gelesen = false;
  try {
    // sax_parse returns false when a callback refuses. Then the Leser's error explains why.
    gelesen = Json::sax_parse(text.begin(), text.end(), &leser);
  } catch (const Json::exception& e) {
    return Fehlschlag(fmt::format("ungültiges JSON ({})", e.id));
  }
  return leser.Ergebnis(gelesen);
}

std::int64_t GroessterStateText(const State& state) {
  State voll = state;
  std::int64_t zusatz = 0;  // what the recorded chunks add to the text of empty lists
  for (StateFile& f : voll.Files) {
    // "[]" becomes "[", per chunk a line feed, 8 blanks and its digits, a comma between two, and a line feed,
    // 6 blanks and "]" at the end.
    if (f.Total > 0) zusatz += f.Total * 10 + zustandstext::ziffernBis(f.Total) + 6;
    f.Done.clear();
    // DoneFilled makes the base text hold "[]" rather than "null", as the added count assumes.
    f.DoneFilled = true;
  }
  return static_cast<std::int64_t>(StateText(voll).size()) + zusatz;
}

Status PruefeSchreibbar(const State& state) {
  std::int64_t zahlen = 0;
  for (const StateFile& f : state.Files) {
    // The same bound pruefeDatei enforces, negative totals included.
    if (f.Total < 0 || f.Total > kMaxChunks)
      return Fehlschlag(fmt::format("{} Teile sind zu viele", f.Total));
    zahlen += f.Total;
  }
  if (zahlen > kMaxStateZahlen)
    return Fehlschlag(fmt::format("{} Teile sind zu viele für den Zwischenstand", zahlen));
  // The size is judged on the largest text the push could come to write.
  if (GroessterStateText(state) > kMaxStateBytes) return Fehlschlag("der Zwischenstand würde zu groß");
  // A text written with escapes may be up to six times as long as it is; only long ones need a closer look.
  auto zuLang = [](const std::string& t) {
    // Even if every character were escaped six times over, a text this short stays within
    // kMaxStateText, about 174762 bytes. Only longer texts are escaped for real.
    if (t.size() <= kMaxStateText / 6) return false;
    std::string geschrieben;
    HaengeJsonTextAn(geschrieben, t);
    return geschrieben.size() > kMaxStateText;
  };
  // These are the texts the reader limits, at the root and in every file entry.
  bool lang = zuLang(state.PushID) || zuLang(state.Server) || zuLang(state.Profile) || zuLang(state.Name);
  for (const StateFile& f : state.Files)
    lang = lang || zuLang(f.Path) || zuLang(f.FileID) || zuLang(f.UploadID) || zuLang(f.Name) ||
           zuLang(f.Checksum);
  if (lang) return Fehlschlag("ein Text ist zu lang für den Zwischenstand");
  return {};
}

}  // namespace dervo::upload
