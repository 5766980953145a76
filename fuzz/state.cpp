// Upload state files as `dervo resume` reads them from the upload state folder. A state that parses is
// written with StateText, and that text parses to a state that is written to the same text.
#include <algorithm>

#include "hilfe.hpp"
#include "upload/state.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  auto state = upload::ParseState(fuzz::AlsText(daten, groesse));
  if (!state) return 0;

  for (const upload::StateFile& f : state->Files) {
    Pruefe(std::ranges::adjacent_find(f.Done, std::ranges::greater_equal()) == f.Done.end(),
           "die fertigen Chunks sind aufsteigend und ohne Wiederholung");
    Pruefe(f.Total >= 0 && f.Total <= upload::kMaxChunks, "die Chunkzahl ist begrenzt");
    // Missing() walks all chunks; large counts are left to the unit tests.
    if (f.Total <= 4096) {
      auto fehlend = f.Missing();
      auto erledigt = std::ranges::count_if(f.Done, [&](std::int64_t n) { return n >= 0 && n < f.Total; });
      Pruefe(static_cast<std::int64_t>(fehlend.size()) + erledigt == f.Total,
             "fehlende und fertige Chunks ergeben zusammen alle");
    }
  }

  const std::string text = upload::StateText(*state);
  auto wieder = upload::ParseState(text);
  Pruefe(wieder.has_value(), "ein geschriebener Zustand lässt sich lesen",
         wieder ? text : wieder.error().Text());
  Pruefe(upload::StateText(*wieder) == text, "ein geschriebener Zustand liest sich zum selben Text", text);
  return 0;
}
