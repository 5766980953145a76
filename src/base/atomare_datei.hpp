// A file that appears whole or not at all: written as a stream, made durable and put in place by Commit,
// removed by the destructor when Commit never succeeded. While it is being written the descriptor holds an
// exclusive flock, so another process can tell a file in the making from one left behind by a dead process.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/datei.hpp"
#include "base/error.hpp"
#include "base/notaus.hpp"

namespace dervo {

// The longest suffix a replacing write adds to its target's name for the temporary file: ".tmp" and up to
// ten decimal digits of a 32-bit random number.
inline constexpr std::size_t kTempAnhangLaenge = 4 + 10;

class AtomareDatei {
 public:
  // Writes go to "<ziel>.tmp<random>" in the same folder; Commit renames it over `ziel`. Missing folders are
  // created with 0700. Leftovers "<ziel>.tmp<digits>" of writers that died are removed first.
  [[nodiscard]] static Result<AtomareDatei> Ersetze(std::string ziel, mode_t modus);
  // Like Ersetze, but Commit never replaces an existing `ziel`: it fails with EEXIST instead.
  [[nodiscard]] static Result<AtomareDatei> Erstelle(std::string ziel, mode_t modus);
  // A new file in `ordner` named `praefix` + a random decimal number + `endung`, created exclusively; Commit
  // keeps it where it is. Missing folders are created with 0700.
  [[nodiscard]] static Result<AtomareDatei> Neu(const std::string& ordner, std::string_view praefix,
                                                std::string_view endung, mode_t modus);

  AtomareDatei(AtomareDatei&& o) noexcept;
  AtomareDatei& operator=(AtomareDatei&& o) noexcept;
  AtomareDatei(const AtomareDatei&) = delete;
  AtomareDatei& operator=(const AtomareDatei&) = delete;
  ~AtomareDatei();

  [[nodiscard]] Status Schreibe(std::string_view daten);
  // Sets the mode, flushes to the device and puts the file in place. On failure the file is removed. The
  // descriptor stays open (and locked) until the object goes or NimmSperre takes it. A file of Neu stays on
  // the signal list until the object goes or Behalte takes it.
  [[nodiscard]] Status Commit();
  // Removes the file now (also a committed one).
  void Verwirf();

  [[nodiscard]] int Deskriptor() const { return fd_.Get(); }
  // Where the bytes are now: the temporary name before Commit, the final one after.
  [[nodiscard]] const std::string& Pfad() const { return committed_ ? ziel_ : temp_; }
  [[nodiscard]] const std::string& Ziel() const { return ziel_; }
  [[nodiscard]] bool Committed() const { return committed_; }
  // Hands the open, locked descriptor of a committed file to the caller, whose lock then lives with it.
  [[nodiscard]] Fd NimmSperre();
  // Hands the lock and the signal mark of a committed file of Neu to the caller: a signal's hard end still
  // removes the file until the mark is let go or handed over.
  struct Behalten {
    Fd sperre;
    NotausMarke marke;
  };
  [[nodiscard]] Behalten Behalte();

 private:
  enum class Ablage { Umbenennen, UmbenennenOhneErsetzen, Bleibt };
  AtomareDatei(Fd fd, std::string temp, std::string ziel, mode_t modus, Ablage ablage);
  [[nodiscard]] static Result<AtomareDatei> neben(std::string ziel, mode_t modus, Ablage ablage);

  Fd fd_;
  NotausMarke marke_;  // removed by a signal's hard end until committed (a file of Neu: until handed over)
  std::string temp_;
  std::string ziel_;
  mode_t modus_ = 0600;
  Ablage ablage_ = Ablage::Umbenennen;
  bool committed_ = false;
};

// Removes `pfad` if it is a regular file that no process holds an flock on: a file in the making is locked by
// its writer from before its name appears, so an unlocked one is a dead writer's leftover.
void EntferneWennFrei(const std::string& pfad);

// Replaces `pfad` atomically with `daten`: temporary file in the same folder (exclusive, 0600), write, exact
// mode, flush to the device, close, rename. Missing folders are created with 0700. On failure the old file
// stays and no temporary file remains.
[[nodiscard]] Status SchreibeAtomar(const std::string& pfad, std::string_view daten, mode_t modus);

}  // namespace dervo
