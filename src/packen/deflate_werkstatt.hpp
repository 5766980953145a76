// The threads that compress the blocks of one packing run. Blocks go in in stream order and come out in the
// same order, whichever thread finished first. The threads start when there is work for them and end with
// this object; nobody waits by polling.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "packen/deflate.hpp"

namespace dervo::packen {

class DeflateWerkstatt {
 public:
  // Up to `faeden` compressing threads. With 1, each block is compressed on the caller's thread as it is
  // handed over, and no thread is started.
  explicit DeflateWerkstatt(unsigned faeden);
  // Stops the threads and waits for them; blocks still in flight are dropped.
  ~DeflateWerkstatt();
  DeflateWerkstatt(const DeflateWerkstatt&) = delete;
  DeflateWerkstatt& operator=(const DeflateWerkstatt&) = delete;

  // Hands over the next block of the stream.
  void Gib(std::unique_ptr<DeflateBlock> b);
  // The oldest block handed over, once it is compressed. Without `warten` only if it is finished already.
  // nullptr when nothing is in flight (or, without `warten`, when the oldest is not finished).
  [[nodiscard]] std::unique_ptr<DeflateBlock> Naechster(bool warten);
  // Blocks handed over and not yet taken back.
  [[nodiscard]] std::size_t ImFlug() const;
  // Threads started so far.
  [[nodiscard]] std::size_t Gestartet() const;

 private:
  struct Posten {
    std::unique_ptr<DeflateBlock> block;
    bool fertig = false;
  };
  void arbeite(std::stop_token stop);
  void starteFaden();
  void komprimiereHier(Posten& p);

  const unsigned faeden_;
  mutable std::mutex m_;
  std::condition_variable_any arbeit_;  // a block waits for a thread
  std::condition_variable fertig_;      // a block is finished
  std::deque<Posten> reihe_;            // in stream order; deque keeps the elements' addresses
  std::deque<Posten*> offen_;           // not yet taken by a thread
  std::size_t leerlauf_ = 0;            // threads waiting for a block
  bool hier_ = false;  // compress on the caller's thread (one thread wanted, or none started)
  std::optional<BlockDeflater> eigener_;  // the caller's deflater in that case
  std::optional<Error> eigenerFehler_;    // why it could not be made
  std::vector<std::jthread> arbeiter_;    // last: stopped and joined before the members above go
};

}  // namespace dervo::packen
