#include "packen/tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <locale.h>

#include <cerrno>

#include "base/quote.hpp"

namespace dervo::packen {

namespace {

// libarchive converts names from the thread's locale into the UTF-8 of pax headers. The program runs in the
// "C" locale, in which every non-ASCII name would go in as raw bytes marked "hdrcharset=BINARY", a keyword
// that GNU tar warns about. Under C.UTF-8 valid UTF-8 names go in as UTF-8 whatever the user's locale is;
// names that are not valid UTF-8 still go in as their raw bytes.
class Utf8Namen {
 public:
  Utf8Namen() {
    if (locale_t l = utf8()) alt_ = ::uselocale(l);
  }
  ~Utf8Namen() {
    if (alt_ != nullptr) ::uselocale(alt_);
  }
  Utf8Namen(const Utf8Namen&) = delete;
  Utf8Namen& operator=(const Utf8Namen&) = delete;

 private:
  static locale_t utf8() {
    static const locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }
  locale_t alt_ = nullptr;
};

// libarchive hands its output on in records of this size, and pads the end of the archive to a whole record.
// The end stays a multiple of tar's classic record of 10240 bytes (so the archive's bytes are those of a
// plain blocked tar stream), while the stream reaches the compressor in a few large writes.
constexpr int kTarRecord = 10240;
constexpr int kTarSchreibblock = 12 * kTarRecord;

// How often packing tells how far it has come.
constexpr std::chrono::milliseconds kMeldeAbstand{100};

Error keinSpeicher() {
  return Error::MitNutzlast("tar: kein Speicher", OsFehlerCode{ENOMEM});
}

struct EintragLoescher {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

Result<std::unique_ptr<TarSchreiber>> TarSchreiber::Neu(Kompressor& ziel) {
  Utf8Namen namen;  // libarchive notes the locale's character set on first use
  auto t = std::make_unique<TarSchreiber>(Schluessel(), ziel);
  t->nachschlager_ = archive_read_disk_new();
  t->schreiber_ = archive_write_new();
  if (t->nachschlager_ == nullptr || t->schreiber_ == nullptr) return Fehlschlag(keinSpeicher());
  if (archive_read_disk_set_standard_lookup(t->nachschlager_) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(t->schreiber_) != ARCHIVE_OK ||
      archive_write_add_filter_none(t->schreiber_) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(t->schreiber_, kTarSchreibblock) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(t->schreiber_, kTarRecord) != ARCHIVE_OK ||
      archive_write_open2(t->schreiber_, t.get(), nullptr, &TarSchreiber::schreibeRueckruf, nullptr,
                          nullptr) != ARCHIVE_OK) {
    return Fehlschlag(t->fehler([] { return std::string("tar"); }));
  }
  return t;
}

TarSchreiber::~TarSchreiber() {
  if (schreiber_ != nullptr) {
    // An archive that was not closed cleanly must not write its end marker into a failed stream. Closing is
    // still needed: libarchive frees its output buffer only there, also after an error.
    if (!geschlossen_) {
      verwerfen_ = true;
      (void)archive_write_close(schreiber_);
    }
    archive_write_free(schreiber_);
  }
  if (nachschlager_ != nullptr) archive_read_free(nachschlager_);
}

ssize_t TarSchreiber::schreibeRueckruf(struct archive* a, void* selbst, const void* daten, std::size_t n) {
  auto* t = static_cast<TarSchreiber*>(selbst);
  if (t->verwerfen_) return static_cast<ssize_t>(n);
  if (t->senkenFehler_) return -1;
  auto s = t->ziel_.Schreibe(std::string_view(static_cast<const char*>(daten), n));
  if (!s) {
    t->senkenFehler_ = s.error();
    archive_set_error(a, EIO, "%s", s.error().Text().c_str());
    return -1;
  }
  return static_cast<ssize_t>(n);
}

Error TarSchreiber::fehler(const Anzeige& anzeige) const {
  if (senkenFehler_) return *senkenFehler_;
  const char* text = schreiber_ != nullptr ? archive_error_string(schreiber_) : nullptr;
  std::string t =
      fmt::format("{}: {}", anzeige(), text != nullptr ? text : "unbekannter Fehler in libarchive");
  // The machine's own shortage keeps its code, so that it reads as such further up.
  if (schreiber_ != nullptr && archive_errno(schreiber_) == ENOMEM)
    return Error::MitNutzlast(std::move(t), OsFehlerCode{ENOMEM});
  return Error(std::move(t));
}

Status TarSchreiber::Kopf(const std::string& name, const struct stat& st, const std::string& linkZiel,
                          const Anzeige& anzeige) {
  Utf8Namen namen;
  // A new entry each time: one that is cleared for reuse forgets the archive whose character set
  // conversions it shares.
  std::unique_ptr<archive_entry, EintragLoescher> eintrag(archive_entry_new2(schreiber_));
  if (!eintrag) return Fehlschlag(keinSpeicher());
  archive_entry* e = eintrag.get();
  archive_entry_copy_stat(e, &st);
  archive_entry_set_mtime(e, st.st_mtim.tv_sec, 0);
  archive_entry_unset_atime(e);
  archive_entry_unset_ctime(e);
  archive_entry_unset_birthtime(e);
  if (const char* u = archive_read_disk_uname(nachschlager_, st.st_uid)) archive_entry_copy_uname(e, u);
  if (const char* g = archive_read_disk_gname(nachschlager_, st.st_gid)) archive_entry_copy_gname(e, g);
  if (S_ISLNK(st.st_mode)) archive_entry_copy_symlink(e, linkZiel.c_str());
  archive_entry_copy_pathname(e, name.c_str());
  // ARCHIVE_WARN only says that a name went in as raw bytes instead of UTF-8, which is what we want.
  if (archive_write_header(schreiber_, e) < ARCHIVE_WARN) return Fehlschlag(fehler(anzeige));
  ++eintraege_;
  if (melde_) meldeWennFaellig();
  return {};
}

Status TarSchreiber::Daten(std::string_view daten, const Anzeige& anzeige) {
  while (!daten.empty()) {
    la_ssize_t n = archive_write_data(schreiber_, daten.data(), daten.size());
    if (n <= 0) return Fehlschlag(fehler(anzeige));
    daten.remove_prefix(static_cast<std::size_t>(n));
    bytes_ += n;
  }
  if (melde_) meldeWennFaellig();
  return {};
}

Status TarSchreiber::Schliesse() {
  if (geschlossen_) return {};
  if (archive_write_close(schreiber_) != ARCHIVE_OK)
    return Fehlschlag(fehler([] { return std::string("tar"); }));
  geschlossen_ = true;
  if (melde_) melde_(bytes_, eintraege_);
  return {};
}

void TarSchreiber::SetzeMelder(std::function<void(std::int64_t bytes, std::int64_t eintraege)> melde) {
  melde_ = std::move(melde);
}

void TarSchreiber::meldeWennFaellig() {
  // A clock read per entry or block costs little next to writing it; a report costs a formatted line.
  const auto jetzt = std::chrono::steady_clock::now();
  if (jetzt < naechsteMeldung_) return;
  naechsteMeldung_ = jetzt + kMeldeAbstand;
  melde_(bytes_, eintraege_);
}

}  // namespace dervo::packen
