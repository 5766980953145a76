#include "packen/deflate_werkstatt.hpp"

#include <system_error>
#include <utility>

namespace dervo::packen {

DeflateWerkstatt::DeflateWerkstatt(unsigned faeden) : faeden_(faeden < 1 ? 1 : faeden), hier_(faeden_ == 1) {}

DeflateWerkstatt::~DeflateWerkstatt() {
  // jthread's destructor asks each thread to stop, which wakes it from its wait, and joins it. A thread in
  // the middle of a block finishes that block first.
  arbeiter_.clear();
}

void DeflateWerkstatt::Gib(std::unique_ptr<DeflateBlock> b) {
  std::unique_lock l(m_);
  Posten& p = reihe_.emplace_back(Posten{std::move(b), false});
  if (hier_) {
    l.unlock();
    komprimiereHier(p);
    return;
  }
  offen_.push_back(&p);
  // A new thread only when the waiting ones cannot take all open blocks.
  if (offen_.size() > leerlauf_ && arbeiter_.size() < faeden_) starteFaden();
  if (hier_) {
    // Not even one thread could be started: this block and any later one are compressed here.
    offen_.clear();
    l.unlock();
    komprimiereHier(p);
    return;
  }
  l.unlock();
  arbeit_.notify_one();
}

std::unique_ptr<DeflateBlock> DeflateWerkstatt::Naechster(bool warten) {
  std::unique_lock l(m_);
  if (reihe_.empty()) return nullptr;
  if (warten) {
    fertig_.wait(l, [this] { return reihe_.front().fertig; });
  } else if (!reihe_.front().fertig) {
    return nullptr;
  }
  auto b = std::move(reihe_.front().block);
  reihe_.pop_front();
  return b;
}

std::size_t DeflateWerkstatt::ImFlug() const {
  std::lock_guard l(m_);
  return reihe_.size();
}

std::size_t DeflateWerkstatt::Gestartet() const {
  std::lock_guard l(m_);
  return arbeiter_.size();
}

void DeflateWerkstatt::starteFaden() {
  try {
    arbeiter_.emplace_back([this](std::stop_token stop) { arbeite(std::move(stop)); });
  } catch (const std::system_error&) {
    // The system gives no more threads: those already running do the work, or else the caller's thread.
    if (arbeiter_.empty()) hier_ = true;
  }
}

void DeflateWerkstatt::komprimiereHier(Posten& p) {
  if (!eigener_ && !eigenerFehler_) {
    auto d = BlockDeflater::Neu();
    if (d) {
      eigener_.emplace(std::move(*d));
    } else {
      eigenerFehler_ = d.error();
    }
  }
  if (eigener_) {
    eigener_->Komprimiere(*p.block);
  } else {
    p.block->fehler = *eigenerFehler_;
  }
  std::lock_guard l(m_);
  p.fertig = true;
}

void DeflateWerkstatt::arbeite(std::stop_token stop) {
  // Each thread has its own deflate state, made when it starts; if that fails, its blocks carry the error.
  auto deflater = BlockDeflater::Neu();
  std::unique_lock l(m_);
  for (;;) {
    ++leerlauf_;
    const bool weiter = arbeit_.wait(l, stop, [this] { return !offen_.empty(); });
    --leerlauf_;
    if (!weiter) return;
    Posten* p = offen_.front();
    offen_.pop_front();
    l.unlock();
    if (deflater) {
      deflater->Komprimiere(*p->block);
    } else {
      p->block->fehler = deflater.error();
    }
    l.lock();
    p->fertig = true;
    fertig_.notify_one();
  }
}

}  // namespace dervo::packen
