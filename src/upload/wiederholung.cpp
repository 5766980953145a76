#include "upload/wiederholung.hpp"

#include <algorithm>

#include "api/errors.hpp"
#include "config/store.hpp"
#include "net/http.hpp"
#include "upload/uploader.hpp"

namespace dervo::upload {

bool Wiederholbar(const Error& fehler) {
  // A renewal the server refused says the login is over; time does not bring it back.
  if (fehler.Is(config::ErrNichtAngemeldet)) return false;
  if (fehler.As<DateiFehlt>() != nullptr || fehler.As<DateiVeraendert>() != nullptr ||
      fehler.As<DateiBeruehrt>() != nullptr)
    return false;
  // The outermost answer counts: a chunk's last attempt is wrapped in the message about its attempts.
  if (const auto* antwort = fehler.As<api::APIError>()) return antwort->Status >= 500;
  return fehler.As<net::TransportFehler>() != nullptr;
}

std::optional<Wiederholung::Pause> Wiederholung::NachFehlschlag(Uhr::time_point jetzt, bool angenommen) {
  if (dauer_ <= std::chrono::seconds::zero()) return std::nullopt;
  if (angenommen || !begonnen_) {
    begonnen_ = true;
    beginn_ = jetzt;
    naechste_ = kErsteWartezeit;
  }
  const Uhr::time_point ende = beginn_ + dauer_;
  if (jetzt >= ende) return std::nullopt;
  const std::chrono::nanoseconds warten = std::min<std::chrono::nanoseconds>(naechste_, ende - jetzt);
  naechste_ = std::min(naechste_ * 2, kLaengsteWartezeit);
  return Pause{warten, ende};
}

}  // namespace dervo::upload
