// The lock on the configuration folder. flock locks belong to an open file description, so two descriptors
// of one process would block each other: the process keeps one descriptor per locked folder and counts how
// deep it is nested, under a recursive mutex that also keeps the process's other threads waiting.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/datei.hpp"
#include "config/sperre.hpp"

#include "config/store.hpp"

namespace dervo::config {

namespace {

struct Gehalten {
  std::uint64_t nummer = 0;
  dev_t geraet = 0;
  ino_t knoten = 0;
  Fd fd;
  int tiefe = 0;
};

struct Zustand {
  pid_t prozess = ::getpid();
  std::optional<std::recursive_mutex> mu{std::in_place};
  std::vector<Gehalten> gehalten;  // guarded by mu
  std::uint64_t naechste = 1;      // guarded by mu
};

// A child made by fork() inherits the mutex as its parent's thread held it, and copies of descriptors that
// share the parent's lock: it starts afresh, holding nothing. Numbers go on counting, so a KonfigSperre
// copied from the parent finds nothing to release.
Zustand& zustand() {
  static Zustand z;
  if (z.prozess != ::getpid()) {
    z.prozess = ::getpid();
    z.mu.emplace();
    z.gehalten.clear();
  }
  return z;
}

// File systems that cannot lock folders (NFS emulates flock with byte-range locks, which a read-only
// descriptor cannot take) still work as before, without protection against other processes.
bool sperreNichtMoeglich(int e) {
  return e == ENOLCK || e == EOPNOTSUPP || e == EBADF || e == EINVAL;
}

}  // namespace

Result<KonfigSperre> Store::Sperre() const {
  const std::string ordner = KonfigOrdner();
  Zustand& z = zustand();
  std::unique_lock lock(*z.mu);
  if (auto s = BereiteOrdner(ordner); !s) return Fehlschlag(s.error());
  Fd fd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", ordner, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", ordner, errno));
  // The same folder under another spelling is the same lock.
  for (Gehalten& g : z.gehalten) {
    if (g.geraet == st.st_dev && g.knoten == st.st_ino) {
      ++g.tiefe;
      lock.release();
      return KonfigSperre(g.nummer);
    }
  }
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (sperreNichtMoeglich(errno)) break;
    return Fehlschlag(OsFehler("flock", ordner, errno));
  }
  const std::uint64_t nummer = z.naechste++;
  z.gehalten.push_back(Gehalten{nummer, st.st_dev, st.st_ino, std::move(fd), 1});
  lock.release();
  return KonfigSperre(nummer);
}

void KonfigSperre::gibFrei() {
  if (nummer_ == 0) return;
  Zustand& z = zustand();
  for (auto it = z.gehalten.begin(); it != z.gehalten.end(); ++it) {
    if (it->nummer != nummer_) continue;
    // The last release closes the descriptor, and with it goes the flock.
    if (--it->tiefe == 0) z.gehalten.erase(it);
    z.mu->unlock();
    break;
  }
  nummer_ = 0;
}

KonfigSperre::KonfigSperre(KonfigSperre&& o) noexcept : nummer_(std::exchange(o.nummer_, 0)) {}

KonfigSperre& KonfigSperre::operator=(KonfigSperre&& o) noexcept {
  if (this != &o) {
    gibFrei();
    nummer_ = std::exchange(o.nummer_, 0);
  }
  return *this;
}

KonfigSperre::~KonfigSperre() {
  gibFrei();
}

}  // namespace dervo::config
