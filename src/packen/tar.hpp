// The tar layer of a folder archive: libarchive builds the headers and the stream in the pax-restricted
// format (plain ustar wherever the fields fit), and the uncompressed stream goes into a Kompressor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "packen/gzip.hpp"

struct archive;

namespace dervo::packen {

// The object being packed as messages name it (quoted). Called only when a message needs it: in a deep tree
// the paths are long, and most entries never need one.
using Anzeige = std::function<std::string()>;

class TarSchreiber {
  struct Schluessel {
    explicit Schluessel() = default;
  };

 public:
  // Writes into `ziel`, which must outlive this object.
  [[nodiscard]] static Result<std::unique_ptr<TarSchreiber>> Neu(Kompressor& ziel);
  // Only for Neu, which opens the stream; libarchive keeps this object's address, so it never moves.
  TarSchreiber(Schluessel, Kompressor& ziel) : ziel_(ziel) {}
  ~TarSchreiber();
  TarSchreiber(const TarSchreiber&) = delete;
  TarSchreiber& operator=(const TarSchreiber&) = delete;

  // Writes the header of one entry named `name`, built from `st` and, for a symbolic link, its `linkZiel`.
  // Only what makes the same tree give the same bytes goes in: the modification time in whole seconds, no
  // access or change time, owner names from the user database. `anzeige` names the object in errors.
  [[nodiscard]] Status Kopf(const std::string& name, const struct stat& st, const std::string& linkZiel,
                            const Anzeige& anzeige);
  // Content of the current entry; all of it must be accepted.
  [[nodiscard]] Status Daten(std::string_view daten, const Anzeige& anzeige);
  // Writes the end-of-archive marker and passes the rest of the stream to the compressor.
  [[nodiscard]] Status Schliesse();

  // Tells `melde` the content bytes and the entries written so far: with the first entry, at most every
  // 100 ms after it, and once more by Schliesse.
  void SetzeMelder(std::function<void(std::int64_t bytes, std::int64_t eintraege)> melde);

 private:
  static ssize_t schreibeRueckruf(struct archive* a, void* selbst, const void* daten, std::size_t n);
  Error fehler(const Anzeige& anzeige) const;

  Kompressor& ziel_;
  struct archive* schreiber_ = nullptr;
  struct archive* nachschlager_ = nullptr;  // reads the user and group databases, with a cache
  std::optional<Error> senkenFehler_;       // what the compressor or file said when a write failed
  bool geschlossen_ = false;
  bool verwerfen_ = false;  // the stream is abandoned: whatever libarchive still writes goes nowhere

  void meldeWennFaellig();
  std::function<void(std::int64_t, std::int64_t)> melde_;
  std::int64_t bytes_ = 0;
  std::int64_t eintraege_ = 0;
  std::chrono::steady_clock::time_point naechsteMeldung_{};
};

}  // namespace dervo::packen
