// The share link: a page listing the push's files and the downloads of their bytes, /s/...
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "devserver/html.hpp"
#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// Share-link errors are HTML pages, not JSON. Status 410 gets the "no longer available" title, and
// every other status gets the "not found" one.
void zeigeFehler(httplib::Response& res, const Fehler& fehler) {
  res.status = fehler.status;
  res.set_content(htmlSeite(fehler.status == 410 ? "Nicht mehr verfügbar" : "Nicht gefunden",
                            "<p>" + maskiereHtml(fehler.meldung) + "</p>"),
                  "text/html; charset=utf-8");
}

// Sizes below 1024 are shown as exact bytes. Larger ones are divided by 1024 until below 1024 or
// up to TiB, with one decimal and a comma, e.g. 1536 gives 1.5 then "1,5 KiB".
std::string menschlicheGroesse(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kEinheiten[] = {"KiB", "MiB", "GiB", "TiB"};
  double wert = static_cast<double>(bytes);
  int einheit = -1;
  while (wert >= 1024 && einheit < 3) {
    wert /= 1024;
    ++einheit;
  }
  std::string text = fmt::format("{:.1f} {}", wert, kEinheiten[einheit]);
  std::ranges::replace(text, '.', ',');
  return text;
}

std::string seite(const Push& push) {
  std::string inhalt = "<ul>\n";
  for (const Upload& upload : push.uploads) {
    // Every inserted value is escaped, the token and file id too, because they end up inside the
    // href attribute.
    inhalt += fmt::format("<li><a href=\"/s/{}/{}\" download>{}</a> ({})</li>\n", maskiereHtml(push.token),
                          maskiereHtml(upload.fileId), maskiereHtml(upload.name),
                          menschlicheGroesse(upload.groesse));
  }
  inhalt += "</ul>\n";
  if (push.ablauf) inhalt += fmt::format("<p>Gültig bis {}.</p>\n", formatiereZeit(*push.ablauf));
  if (push.einmalig) inhalt += "<p>Dieser Link gilt nur für einen einzigen Abruf.</p>\n";
  return htmlSeite(push.name.empty() ? "Geteilte Dateien" : push.name, inhalt);
}

// A file name for Content-Disposition: a plain fallback and the exact UTF-8 name (RFC 6266).
std::string anhang(const std::string& name) {
  std::string einfach = name;
  // The fallback replaces quotes, backslashes and every byte from 0x80 up with '_'. The filename*
  // form percent-encodes each byte outside letters, digits and "-._~", e.g. "ä.txt" gives "__.txt"
  // and "%C3%A4.txt".
  std::ranges::replace_if(
      einfach, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80; }, '_');
  std::string kodiert;
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      kodiert += static_cast<char>(c);
    } else {
      kodiert += fmt::format("%{:02X}", c);
    }
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", einfach, kodiert);
}

void ladeHerunter(Kontext& k, const Push& push, const Upload& upload, httplib::Response& res) {
  // The file is opened before any header is set, so a missing file yields the HTML 404 page rather
  // than a download header with no body.
  Fd datei = oeffne(k.ablage.dateiPfad(upload), O_RDONLY);
  if (!datei.Offen()) {
    return zeigeFehler(res, {404, "not_found", "Diese Datei ist auf dem Server nicht mehr vorhanden.", {}});
  }
  res.set_header("Content-Disposition", anhang(upload.name));
  // Counting the download just before the last bytes means that a client holding the whole file
  // already sees the count.
  sendeDatei(res, std::move(datei), upload.groesse,
             upload.mimeType.empty() ? "application/octet-stream" : upload.mimeType,
             [&k, pushId = push.id] { k.ablage.zaehleDownload(pushId); });
}

}  // namespace

void registriereFreigabe(Kontext& k) {
  k.route("GET", "/s/*", [&k](const httplib::Request& req, httplib::Response& res) {
    // The token lookup gives the push or a ready error whose status picks the page title.
    auto push = k.ablage.freigabe(req.matches[1].str());
    if (!push) return zeigeFehler(res, push.error());
    res.set_content(seite(*push), "text/html; charset=utf-8");
  });

  k.route("GET", "/s/*/*", [&k](const httplib::Request& req, httplib::Response& res) {
    auto push = k.ablage.freigabe(req.matches[1].str());
    if (!push) return zeigeFehler(res, push.error());
    // The second path element is matched against the fileIds of this push only, so a file from
    // another push is refused even with a valid token.
    auto upload = std::ranges::find(push->uploads, req.matches[2].str(), &Upload::fileId);
    if (upload == push->uploads.end()) {
      return zeigeFehler(res, {404, "not_found", "Diese Datei gehört nicht zu diesem Link.", {}});
    }
    ladeHerunter(k, *push, *upload, res);
  });
}

}  // namespace dervo::devserver
