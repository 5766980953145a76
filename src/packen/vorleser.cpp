#include "packen/vorleser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/datei.hpp"

namespace dervo::packen {

Vorleser::Vorleser(unsigned faeden, std::size_t plaetze)
    : faeden_(faeden < 1 ? 1 : faeden), plaetze_(plaetze < 1 ? 1 : plaetze) {}

Vorleser::~Vorleser() {
  // jthread's destructor asks each thread to stop, which wakes it from its wait, and joins it. A thread in
  // the middle of a file finishes that file first.
  arbeiter_.clear();
}

std::size_t Vorleser::Frei() {
  return ohneFaeden_ ? 0 : plaetze_.size() - (gegeben_ - genommen_);
}

void Vorleser::Gib(int ordner, std::string_view name) {
  Platz& p = plaetze_[gegeben_ % plaetze_.size()];
  p.ordner = ordner;
  p.name.assign(name);
  p.fertig.store(0, std::memory_order_relaxed);
  ++gegeben_;
}

void Vorleser::Los() {
  if (arbeiter_.empty()) {
    for (unsigned i = 0; i < faeden_; ++i) {
      try {
        arbeiter_.emplace_back([this](std::stop_token stop) { arbeite(std::move(stop)); });
      } catch (const std::system_error&) {
        break;  // the threads there are read on
      }
    }
    if (arbeiter_.empty()) {
      // The system gives no thread: the files go back to the walk unread, and no more come.
      ohneFaeden_ = true;
      for (std::size_t k = genommen_; k < gegeben_; ++k)
        plaetze_[k % plaetze_.size()].ergebnis.art = Vorgelesen::Art::Selbst;
      for (std::size_t k = genommen_; k < gegeben_; ++k)
        plaetze_[k % plaetze_.size()].fertig.store(1);
      return;
    }
  }
  // Storing the count makes what the files' places hold visible to a thread that sees it. A thread that
  // went to sleep before it could see it is woken; the mutex keeps it from being between its last look and
  // its sleep.
  freigegeben_.store(gegeben_);
  if (schlafend_.load() > 0) {
    { std::lock_guard l(m_); }
    arbeit_.notify_all();
  }
}

Vorgelesen& Vorleser::Nimm() {
  Platz& p = plaetze_[genommen_ % plaetze_.size()];
  if (p.fertig.load(std::memory_order_acquire) == 0) {
    std::unique_lock l(m_);
    wartet_.store(true);
    // Sequentially consistent, like the thread's store of `fertig` and its look at `wartet_`: one of the two
    // sees what the other did.
    fertig_.wait(l, [&p] { return p.fertig.load() != 0; });
    wartet_.store(false);
  }
  ++genommen_;
  return p.ergebnis;
}

void Vorleser::arbeite(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::size_t k = vergeben_.load();
    if (k < freigegeben_.load()) {
      if (!vergeben_.compare_exchange_weak(k, k + 1)) continue;
      Platz& p = plaetze_[k % plaetze_.size()];
      lies(p);
      p.fertig.store(1);
      if (wartet_.load()) {
        { std::lock_guard l(m_); }
        fertig_.notify_one();
      }
      continue;
    }
    std::unique_lock l(m_);
    schlafend_.fetch_add(1);
    arbeit_.wait(l, stop, [this] { return vergeben_.load() < freigegeben_.load(); });
    schlafend_.fetch_sub(1);
  }
}

// The same steps and checks as the walk's own reading of a file, with the errors kept for the walk to report
// when it comes to the file.
void Vorleser::lies(Platz& p) {
  Vorgelesen& v = p.ergebnis;
  v.daten.clear();
  v.mitStatus = false;
  auto fehler = [&v](const char* operation, int e) {
    v.art = Vorgelesen::Art::OsFehler;
    v.operation = operation;
    v.fehler = e;
  };
  // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait for a writer.
  Fd f(::openat(p.ordner, p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.Offen()) {
    // A link in the file's place, or no descriptor left: the walk looks again itself.
    if (errno == ELOOP || errno == EMFILE || errno == ENFILE) {
      v.art = Vorgelesen::Art::Selbst;
    } else {
      fehler("open", errno);
    }
    return;
  }
  if (::fstat(f.Get(), &v.st) != 0) return fehler("stat", errno);
  v.mitStatus = true;
  if (!S_ISREG(v.st.st_mode) || v.st.st_size < 0 || static_cast<std::size_t>(v.st.st_size) > kHoechstens) {
    v.art = Vorgelesen::Art::Selbst;
    return;
  }
  const std::size_t groesse = static_cast<std::size_t>(v.st.st_size);
  v.daten.resize(groesse);
  for (std::size_t gelesen = 0; gelesen < groesse;) {
    const ssize_t n = ::read(f.Get(), v.daten.data() + gelesen, groesse - gelesen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehler("read", errno);
    }
    if (n == 0) {
      v.art = Vorgelesen::Art::Kuerzer;
      return;
    }
    gelesen += static_cast<std::size_t>(n);
  }
  struct stat nachher {};
  if (::fstat(f.Get(), &nachher) != 0) return fehler("stat", errno);
  if (nachher.st_size != v.st.st_size || nachher.st_mtim.tv_sec != v.st.st_mtim.tv_sec ||
      nachher.st_mtim.tv_nsec != v.st.st_mtim.tv_nsec) {
    v.art = Vorgelesen::Art::Veraendert;
    return;
  }
  if (int e = f.Schliesse(); e != 0) return fehler("close", e);
  v.art = Vorgelesen::Art::Inhalt;
}

}  // namespace dervo::packen
