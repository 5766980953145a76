#include <ostream>

#include "api/errors.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

namespace {

// Texts of our own can run over several lines, and may carry pieces of a server's answer: the line feeds
// stay, every other control character goes.
std::string zeilenOhneSteuerzeichen(std::string_view text) {
  std::string aus;
  for (std::size_t start = 0;;) {
    std::size_t ende = text.find('\n', start);
    aus += OhneSteuerzeichen(text.substr(start, ende == std::string_view::npos ? ende : ende - start));
    if (ende == std::string_view::npos) return aus;
    aus += '\n';
    start = ende + 1;
  }
}

}  // namespace

int meldeFehler(const Error& fehler, std::ostream& err) {
  if (const auto* exit = fehler.As<ui::ExitError>()) {
    if (!exit->Message.empty()) err << zeilenOhneSteuerzeichen(exit->Message) << '\n';
    return exit->Code;
  }
  if (fehler.Is(config::ErrNichtAngemeldet)) {
    err << "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n";
    return ui::kExitNichtAngemeldet;
  }
  // The server's message is its own text through and through: not even a line feed of it reaches the
  // terminal.
  if (const auto* api = fehler.As<api::APIError>()) {
    err << OhneSteuerzeichen(api->Text()) << '\n';
    return ui::kExitFehler;
  }
  err << zeilenOhneSteuerzeichen(fehler.Text()) << '\n';
  return ui::kExitFehler;
}

}  // namespace dervo::cmd
