// The page where a person confirms or refuses a device login: GET and POST /device.
#include <fmt/format.h>

#include "devserver/html.hpp"
#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// The code comes from the query string or a refused POST, so the field is refilled with it;
// maskiereHtml keeps quotes in it from ending the value attribute.
std::string formular(std::string_view code) {
  return fmt::format(
      "<p>Gib den Code ein, den dervo im Terminal anzeigt, und bestätige die Anmeldung dieses Geräts.</p>\n"
      "<form method=\"post\" action=\"/device\">\n"
      "<p><label>Code <input name=\"code\" value=\"{}\" autocomplete=\"off\" autofocus "
      "required></label></p>\n"
      "<button name=\"aktion\" value=\"bestaetigen\">Bestätigen</button>\n"
      "<button name=\"aktion\" value=\"ablehnen\">Ablehnen</button>\n"
      "</form>",
      maskiereHtml(code));
}

// Callers pass each user-supplied text (code, label) through maskiereHtml before it reaches
// inhalt.
void zeige(httplib::Response& res, int status, std::string_view titel, std::string_view inhalt) {
  res.status = status;
  res.set_content(htmlSeite(titel, inhalt), "text/html; charset=utf-8");
}

}  // namespace

void registriereGeraeteSeite(Kontext& k) {
  k.route("GET", "/device", [](const httplib::Request& req, httplib::Response& res) {
    // Without a code parameter get_param_value yields an empty string, so the field starts empty.
    zeige(res, 200, "Gerät anmelden", formular(req.get_param_value("code")));
  });

  // Takes the form fields code and aktion ("bestaetigen" or "ablehnen"), from a browser or from curl.
  k.route("POST", "/device", [&k](const httplib::Request& req, httplib::Response& res) {
    std::string code = req.get_param_value("code");
    std::string aktion = req.get_param_value("aktion");
    // This is checked before anmeldungen is touched: an empty code or any other aktion answers 400
    // and shows the form again with the code that was entered.
    if (code.empty() || (aktion != "bestaetigen" && aktion != "ablehnen")) {
      return zeige(res, 400, "Gerät anmelden",
                   "<p>Bitte gib den Code ein und wähle Bestätigen oder Ablehnen.</p>\n" + formular(code));
    }
    bool bestaetigen = aktion == "bestaetigen";
    std::string label;
    // The outcome picks the status: erledigt gives 200, abgelaufen 410, schonEntschieden 409, and
    // unbekannt leads to the 404 below. label is read only in the erledigt branch.
    switch (k.anmeldungen.entscheide(code, bestaetigen, &label)) {
      case Anmeldungen::Entscheidung::erledigt:
        if (bestaetigen) {
          return zeige(
              res, 200, "Anmeldung bestätigt",
              fmt::format("<p>Das Gerät „{}“ ist jetzt angemeldet. Du kannst dieses Fenster schließen.</p>",
                          maskiereHtml(label)));
        }
        return zeige(res, 200, "Anmeldung abgelehnt",
                     fmt::format("<p>Die Anmeldung von „{}“ wurde abgelehnt.</p>", maskiereHtml(label)));
      case Anmeldungen::Entscheidung::abgelaufen:
        return zeige(
            res, 410, "Code abgelaufen",
            "<p>Dieser Code ist abgelaufen. Starte die Anmeldung mit <code>dervo login</code> neu.</p>");
      case Anmeldungen::Entscheidung::schonEntschieden:
        return zeige(res, 409, "Schon entschieden", "<p>Über diese Anmeldung wurde schon entschieden.</p>");
      case Anmeldungen::Entscheidung::unbekannt:
        // unbekannt leaves the switch so that the 404 after it can offer the form again with the
        // code.
        break;
    }
    zeige(res, 404, "Code unbekannt",
          "<p>Diesen Code kenne ich nicht. Bitte prüfe die Eingabe.</p>\n" + formular(code));
  });
}

}  // namespace dervo::devserver
