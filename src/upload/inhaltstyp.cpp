/*
 * Picks a content type for a file name from its last extension, lower-cased: the built-in table
 * first, then a table parsed from /etc/mime.types, and application/octet-stream when neither knows
 * it. LeseMimeTypen does the parsing and InhaltstypMit the lookup against any table; inhaltstyp
 * passes the system table, which is parsed lazily on the first call and kept for the rest of the
 * process.
 */
#include "upload/inhaltstyp.hpp"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "base/datei.hpp"
#include "upload/prepare.hpp"

namespace dervo::upload {

namespace {

// Our table always wins, whatever the system's says about the same extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> kEigeneTypen{{
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".csv", "text/csv"},
    {".html", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".log", "text/plain"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".heic", "image/heic"},
    {".avif", "image/avif"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mov", "video/quicktime"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tar", "application/x-tar"},
    {".bz2", "application/x-bzip2"},
    {".xz", "application/x-xz"},
    {".7z", "application/x-7z-compressed"},
    {".doc", "application/msword"},
    {".xls", "application/vnd.ms-excel"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

// Lower-cases ASCII letters only; every other byte, UTF-8 included, passes unchanged, so ".PDF"
// becomes ".pdf".
std::string klein(std::string_view s) {
  std::string aus(s);
  for (char& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

// Separators between the words of a line; the newline is absent because lines are already split on
// it.
bool istLeer(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A type goes out to the server as it stands: only printable ASCII with a slash in it.
bool istTyp(std::string_view t) {
  if (t.find('/') == std::string_view::npos) return false;
  for (char c : t) {
    // Rejects space and control bytes as well as DEL; bytes with the high bit set fail one test or
    // the other, depending on whether char is signed.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The system's table, read once. A missing or odd file gives an empty table; /etc/mime.types is small, a
// larger file is not ours to read.
const MimeTabelle& systemTabelle() {
  // A function-local static: built once on the first call, with the language's once-only
  // initialisation even when several threads call at the same time.
  static const MimeTabelle tabelle = [] {
    struct stat st {};
    // Files above 4 << 20 bytes (4 MiB) are not read at all.
    if (::stat("/etc/mime.types", &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (4 << 20))
      return MimeTabelle{};
    auto inhalt = LeseDatei("/etc/mime.types");
    return inhalt ? LeseMimeTypen(*inhalt) : MimeTabelle{};
  }();
  return tabelle;
}

}  // namespace

MimeTabelle LeseMimeTypen(std::string_view inhalt) {
  MimeTabelle tabelle;
  while (!inhalt.empty()) {
    std::size_t ende = inhalt.find('\n');
    std::string_view zeile = inhalt.substr(0, ende);
    // Drops the line and its newline; a last line without one empties the input, which ends the
    // loop.
    inhalt.remove_prefix(ende == std::string_view::npos ? inhalt.size() : ende + 1);
    if (auto k = zeile.find('#'); k != std::string_view::npos) zeile = zeile.substr(0, k);

    std::string_view typ;
    bool erstes = true;
    while (!zeile.empty()) {
      while (!zeile.empty() && istLeer(zeile.front()))
        zeile.remove_prefix(1);
      std::size_t n = 0;
      while (n < zeile.size() && !istLeer(zeile[n]))
        ++n;
      // n is 0 only when the rest of the line was whitespace.
      if (n == 0) break;
      std::string_view wort = zeile.substr(0, n);
      zeile.remove_prefix(n);
      if (erstes) {
        erstes = false;
        typ = wort;
        // A first word that is not a type makes the whole line ignored.
        if (!istTyp(typ)) break;
        continue;
      }
      std::string endung = ".";
      endung += klein(wort);
      // Assignment rather than insert, so a later line for the same extension overwrites the
      // earlier one.
      tabelle[std::move(endung)] = std::string(typ);
    }
  }
  return tabelle;
}

std::string InhaltstypMit(std::string_view name, const MimeTabelle& system) {
  std::string endung;
  // The dot must come after the last slash, so "a.d/file" has no extension; "x.tar.gz" gives
  // ".gz", and ".bashrc" gives ".bashrc" itself.
  if (auto punkt = name.rfind('.');
      punkt != std::string_view::npos && name.find('/', punkt) == std::string_view::npos) {
    endung = klein(name.substr(punkt));
  }
  // Linear scan of the 37 entries; an empty extension matches none of them.
  for (const auto& [e, typ] : kEigeneTypen) {
    if (e == endung) return std::string(typ);
  }
  if (!endung.empty()) {
    // An empty type is passed over, which matters only for tables given directly to InhaltstypMit.
    if (auto it = system.find(endung); it != system.end() && !it->second.empty()) return it->second;
  }
  return "application/octet-stream";
}

// Every call after the first reuses the cached system table.
std::string inhaltstyp(std::string_view name) {
  return InhaltstypMit(name, systemTabelle());
}

}  // namespace dervo::upload
