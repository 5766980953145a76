#include "cmd/verbinde.hpp"

#include "cmd/optionen.hpp"

namespace dervo::cmd {

Result<Sitzung> verbinde() {
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  auto wahl = store->ResolveProfile(optionen().server);
  if (!wahl) return Fehlschlag(wahl.error());
  auto client = std::make_unique<api::Client>(wahl->ServerURL, *store, wahl->Name);
  return Sitzung{std::move(client), wahl->Name, wahl->ServerURL, std::move(*store)};
}

}  // namespace dervo::cmd
