// The bodies of an exchange: what a request sends (a source with its length and headers) and where a success
// answer's body goes (a sink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace dervo::net {

// A request body, read front to back.
class Quelle {
 public:
  virtual ~Quelle() = default;
  // Fills up to puffer.size() bytes; 0 means the end.
  [[nodiscard]] virtual Result<std::size_t> Lies(std::span<char> puffer) = 0;
};

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

// A body, its exact length in bytes, and the headers that describe it (Content-Type). `quelle` may be empty
// (no body).
struct Koerper {
  std::unique_ptr<Quelle> quelle;
  std::int64_t laenge = 0;
  Kopfzeilen kopfzeilen{};
};

// Yields a fresh body from its first byte; called again whenever the body must be sent anew. The headers of
// the first body of an exchange are sent; a body asked for again (redirect, rewind) must have the same
// length, and its headers are not looked at.
using KoerperFunc = std::function<Result<Koerper>()>;

// Bytes held in memory.
[[nodiscard]] std::unique_ptr<Quelle> SpeicherQuelle(std::string daten);

// Receives the body of a success answer (status below 400).
class Senke {
 public:
  virtual ~Senke() = default;
  // Takes the next bytes. true: go on; false: enough, stop reading without error; an error ends the exchange
  // with that error.
  [[nodiscard]] virtual Result<bool> Schreibe(std::string_view daten) = 0;
};

// Keeps at most `grenze` bytes and stops reading beyond them.
class PufferSenke : public Senke {
 public:
  explicit PufferSenke(std::size_t grenze) : grenze_(grenze) {}
  [[nodiscard]] Result<bool> Schreibe(std::string_view daten) override;
  [[nodiscard]] const std::string& Inhalt() const { return inhalt_; }
  [[nodiscard]] bool Abgeschnitten() const { return abgeschnitten_; }

 private:
  std::size_t grenze_;
  std::string inhalt_;
  bool abgeschnitten_ = false;
};

}  // namespace dervo::net
