#include "upload/packen_vorlesen.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/datei.hpp"

namespace dervo::upload {

Vorleser::Vorleser(unsigned faeden, std::size_t plaetze)
    : faeden_(faeden < 1 ? 1 : faeden), plaetze_(plaetze < 1 ? 1 : plaetze) {}

Vorleser::~Vorleser() {
  // jthread's destructor asks each thread to stop, which wakes it from its wait, and joins it. A thread in
  // the middle of a file finishes that file first.
  arbeiter_.clear();
}

bool Vorleser::Frei() {
  std::lock_guard l(m_);
  return !ohneFaeden_ && gegeben_ - genommen_ < plaetze_.size();
}

void Vorleser::Gib(int ordner, std::string_view name) {
  std::unique_lock l(m_);
  Platz& p = plaetze_[gegeben_ % plaetze_.size()];
  p.ordner = ordner;
  p.name.assign(name);
  p.fertig = false;
  ++gegeben_;
  // A new thread only when the waiting ones cannot take all open files.
  if (gegeben_ - vergeben_ > wartend_ && arbeiter_.size() < faeden_) {
    try {
      arbeiter_.emplace_back([this](std::stop_token stop) { arbeite(std::move(stop)); });
    } catch (const std::system_error&) {
      // No more threads: those running read on. Without any, this file goes back to the walk unread.
      if (arbeiter_.empty()) {
        ohneFaeden_ = true;
        p.ergebnis.art = Vorgelesen::Art::Selbst;
        p.fertig = true;
        ++vergeben_;
        return;
      }
    }
  }
  l.unlock();
  arbeit_.notify_one();
}

Vorgelesen& Vorleser::Nimm() {
  std::unique_lock l(m_);
  Platz& p = plaetze_[genommen_ % plaetze_.size()];
  fertig_.wait(l, [&p] { return p.fertig; });
  ++genommen_;
  return p.ergebnis;
}

void Vorleser::arbeite(std::stop_token stop) {
  std::unique_lock l(m_);
  for (;;) {
    ++wartend_;
    const bool weiter = arbeit_.wait(l, stop, [this] { return vergeben_ < gegeben_; });
    --wartend_;
    if (!weiter) return;
    Platz& p = plaetze_[vergeben_++ % plaetze_.size()];
    l.unlock();
    lies(p);
    l.lock();
    p.fertig = true;
    fertig_.notify_one();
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

}  // namespace dervo::upload
