/*
 * Builds the request body for one chunk of a state file: ChunkKoerper opens the file afresh,
 * compares it with what the state recorded, and hands the descriptor to Ausschnitt, which streams
 * exactly the bytes from offset up to offset + laenge with pread. Because pread takes its own
 * position, the descriptor's file offset is never used, and Ausschnitt tracks its progress in pos_
 * alone.
 */
#include "upload/chunk_koerper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/datei.hpp"
#include "base/quote.hpp"
#include "upload/uploader.hpp"

namespace dervo::upload {

namespace {

class Ausschnitt final : public net::Quelle {
 public:
  Ausschnitt(Fd fd, std::string anzeige, std::int64_t offset, std::int64_t laenge)
      : fd_(std::move(fd)), anzeige_(std::move(anzeige)), offset_(offset), laenge_(laenge) {}

  // Reads at most what is left of the range; once pos_ reaches laenge_ it returns 0, the end of
  // the body. Example: laenge 10, pos 7 and a 64-byte buffer give n = 3.
  Result<std::size_t> Lies(std::span<char> puffer) override {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(puffer.size(), static_cast<std::uint64_t>(laenge_ - pos_)));
    if (n == 0) return 0;
    for (;;) {
      ssize_t r = ::pread(fd_.Get(), puffer.data(), n, offset_ + pos_);
      if (r > 0) {
        pos_ += r;
        return static_cast<std::size_t>(r);
      }
      // Shorter than measured: it changed under us, and the promised length can no longer be sent.
      if (r == 0) return Fehlschlag(VeraendertFehler(anzeige_));
      // EINTR only repeats the same read; any other error ends the body.
      if (errno != EINTR) return Fehlschlag(OsFehler("read", anzeige_, errno));
    }
  }

 private:
  Fd fd_;
  std::string anzeige_;
  std::int64_t offset_;
  std::int64_t laenge_;
  // Bytes already handed out, counted from offset_.
  std::int64_t pos_ = 0;
};

}  // namespace

Result<net::Koerper> ChunkKoerper(const StateFile& datei, std::int64_t offset, std::int64_t laenge) {
  const std::string& anzeige = datei.DisplayName();
  // O_NONBLOCK: a FIFO put in the file's place must not stall the worker.
  Fd fd(::open(datei.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Offen()) {
    Error ursache = OsFehler("open", datei.Path, errno);
    return Fehlschlag(Error::MitNutzlast(
        fmt::format("Die Datei {} ließ sich nicht öffnen: {}", quote(anzeige), ursache.Text()), DateiFehlt{},
        ursache));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", datei.Path, errno));
  const DateiStand stand = StandVon(st);
  // A special file or a size other than the recorded one fails with the same error the read gives
  // when the file shrinks later.
  if (!S_ISREG(st.st_mode) || stand.groesse != datei.Size) return Fehlschlag(VeraendertFehler(anzeige));
  // Only the modification time moved: the uploader lets the bytes decide.
  if (datei.Identity && *datei.Identity != stand) {
    return Fehlschlag(Error::MitNutzlast(
        fmt::format("Die Datei {} trägt eine neue Änderungszeit.", quote(anzeige)), DateiBeruehrt{}));
  }
  net::Koerper k;
  k.quelle = std::make_unique<Ausschnitt>(std::move(fd), anzeige, offset, laenge);
  k.laenge = laenge;
  return k;
}

}  // namespace dervo::upload
