#include <ostream>

#include "api/errors.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

int meldeFehler(const Error& fehler, std::ostream& err) {
  if (const auto* exit = fehler.As<ui::ExitError>()) {
    if (!exit->Message.empty()) err << exit->Message << '\n';
    return exit->Code;
  }
  if (fehler.Is(config::ErrNichtAngemeldet)) {
    err << "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n";
    return 3;
  }
  if (const auto* api = fehler.As<api::APIError>()) {
    err << api->Text() << '\n';
    return 1;
  }
  err << fehler.Text() << '\n';
  return 1;
}

}  // namespace dervo::cmd
