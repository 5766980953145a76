// Reading small files ahead while a folder is packed. Each file costs the walk five system calls (open,
// status, read, status, close), which for many small files is more time than the archive and the compressor
// spend on them; a few threads make these calls for the next files of the folder while the walk's thread
// writes the archive. The results come back in the order the files were handed over, so the archive is the
// same as without them.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dervo::packen {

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
  static constexpr std::size_t kHoechstens = 16 * 1024;

  // Up to `faeden` threads (started with the first file), `plaetze` files ahead at most.
  Vorleser(unsigned faeden, std::size_t plaetze);
  // Stops the threads and waits for them; results not taken are dropped.
  ~Vorleser();
  Vorleser(const Vorleser&) = delete;
  Vorleser& operator=(const Vorleser&) = delete;

  // How many files can be handed over now (places are free and there is a thread to read them).
  [[nodiscard]] std::size_t Frei();
  // Hands over the file `name` in the folder open at `ordner`, which must stay open until its result is
  // taken. The threads start on it at the next Los.
  void Gib(int ordner, std::string_view name);
  // Sets the threads to work on the files handed over: once per batch, since waking a thread costs more
  // than reading a small file.
  void Los();
  // The result of the oldest file handed over and not taken, once it is read. It stays valid until the next
  // call of Gib.
  [[nodiscard]] Vorgelesen& Nimm();

 private:
  struct Platz {
    int ordner = -1;
    std::string name;
    Vorgelesen ergebnis;
    std::atomic<std::uint32_t> fertig{0};  // 1 once `ergebnis` is complete
  };
  void arbeite(std::stop_token stop);
  static void lies(Platz& p);

  // The walk's thread hands over and takes back; the threads claim files one by one, without a lock. The
  // mutex is taken only around sleeping: by a thread that finds no file to read, by the walk when the file
  // it wants is not read yet, and by whoever wakes them.
  const unsigned faeden_;
  std::vector<Platz> plaetze_;               // a ring: file k lies at k % size
  std::size_t gegeben_ = 0;                  // files handed over (the walk's own count)
  std::size_t genommen_ = 0;                 // results taken
  std::atomic<std::size_t> freigegeben_{0};  // files the threads may take up: those handed over until Los
  std::atomic<std::size_t> vergeben_{0};     // files a thread has taken up
  std::atomic<unsigned> schlafend_{0};       // threads asleep or about to be
  std::atomic<bool> wartet_{false};          // the walk is waiting for a result
  std::mutex m_;
  std::condition_variable_any arbeit_;
  std::condition_variable fertig_;
  bool ohneFaeden_ = false;             // the system gave no thread
  std::vector<std::jthread> arbeiter_;  // last: stopped and joined before the members above go
};

}  // namespace dervo::packen
