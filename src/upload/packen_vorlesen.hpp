// Reading small files ahead while a folder is packed. Each file costs the walk five system calls (open,
// status, read, status, close), which for many small files is more time than the archive and the compressor
// spend on them; a few threads make these calls for the next files of the folder while the walk's thread
// writes the archive. The results come back in the order the files were handed over, so the archive is the
// same as without them.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dervo::upload {

// What reading one file ahead found.
struct Vorgelesen {
  enum class Art {
    Inhalt,      // `st` and the whole content in `daten`
    Selbst,      // not a small regular file (any more), or out of descriptors: the walk reads it itself
    OsFehler,    // `operation` failed with `fehler`
    Kuerzer,     // the file ended before the size it had when opened
    Veraendert,  // size or modification time changed while it was read
  };
  Art art = Art::Selbst;
  bool mitStatus = false;  // `st` holds the file's status from before reading
  struct stat st {};
  std::vector<char> daten;
  const char* operation = "";
  int fehler = 0;
};

class Vorleser {
 public:
  // Files larger than this are left to the walk, which streams them.
  static constexpr std::size_t kHoechstens = 64 * 1024;

  // Up to `faeden` threads (started with the first file), `plaetze` files ahead at most.
  Vorleser(unsigned faeden, std::size_t plaetze);
  // Stops the threads and waits for them; results not taken are dropped.
  ~Vorleser();
  Vorleser(const Vorleser&) = delete;
  Vorleser& operator=(const Vorleser&) = delete;

  // Whether a file can be handed over now (a place is free and there is a thread to read it).
  [[nodiscard]] bool Frei();
  // Hands over the file `name` in the folder open at `ordner`, which must stay open until its result is
  // taken.
  void Gib(int ordner, std::string_view name);
  // The result of the oldest file handed over and not taken, once it is read. It stays valid until the next
  // call of Gib.
  [[nodiscard]] Vorgelesen& Nimm();

 private:
  struct Platz {
    int ordner = -1;
    std::string name;
    Vorgelesen ergebnis;
    bool fertig = false;
  };
  void arbeite(std::stop_token stop);
  static void lies(Platz& p);

  const unsigned faeden_;
  std::mutex m_;
  std::condition_variable_any arbeit_;  // a file waits for a thread
  std::condition_variable fertig_;      // a file has been read
  std::vector<Platz> plaetze_;          // a ring: file k lies at k % size
  std::size_t gegeben_ = 0;             // files handed over
  std::size_t vergeben_ = 0;            // files a thread has taken up
  std::size_t genommen_ = 0;            // results taken
  std::size_t wartend_ = 0;             // threads waiting for a file
  bool ohneFaeden_ = false;             // the system gave no thread
  std::vector<std::jthread> arbeiter_;  // last: stopped and joined before the members above go
};

}  // namespace dervo::upload
