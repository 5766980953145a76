// Errors as values: a small immutable chain of nodes (text, optional cause, optional typed payload).
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dervo {

// An error kind recognised by identity, never by text: its address names it. Declared `inline constexpr`,
// so the address is fixed when the program is linked and the object exists before any code runs.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  // A new error without cause.
  explicit Error(std::string text);
  // A new error of the kind `art`, with its text; Is(art) finds it, also through wrapping.
  Error(const Sentinel& art);  // NOLINT(google-explicit-constructor): a sentinel stands for its error

  // A new error that wraps `ursache`. `text` is the complete text and normally contains the cause's text.
  [[nodiscard]] static Error Wrap(std::string text, const Error& ursache);

  // An error that carries a typed payload (found again with As<T>()), optionally wrapping a cause.
  template <class T>
  [[nodiscard]] static Error MitNutzlast(std::string text, T nutzlast) {
    return Error(std::make_shared<const Knoten>(
        Knoten{std::move(text), nullptr, std::any(std::move(nutzlast)), nullptr}));
  }
  template <class T>
  [[nodiscard]] static Error MitNutzlast(std::string text, T nutzlast, const Error& ursache) {
    return Error(std::make_shared<const Knoten>(
        Knoten{std::move(text), ursache.knoten_, std::any(std::move(nutzlast)), nullptr}));
  }

  [[nodiscard]] const std::string& Text() const { return knoten_->text; }

  // True when this error or any error in its chain of causes was made from `art`.
  [[nodiscard]] bool Is(const Sentinel& art) const;
  // True when `fehler` itself (this very object, not one of equal text) is this error or one of its causes.
  [[nodiscard]] bool Is(const Error& fehler) const;

  // The first payload of type T along the chain, or nullptr.
  template <class T>
  [[nodiscard]] const T* As() const {
    for (const Knoten* k = knoten_.get(); k != nullptr; k = k->ursache.get()) {
      if (const T* p = std::any_cast<T>(&k->nutzlast)) return p;
    }
    return nullptr;
  }

  // The directly wrapped error; none when this error wraps nothing.
  [[nodiscard]] std::optional<Error> Ursache() const;

 private:
  struct Knoten {
    std::string text;
    std::shared_ptr<const Knoten> ursache;
    std::any nutzlast;
    const Sentinel* art;  // the kind it was made from, or null
  };
  explicit Error(std::shared_ptr<const Knoten> k) : knoten_(std::move(k)) {}
  std::shared_ptr<const Knoten> knoten_;
};

// A value or an error. A type of its own so that a dropped result does not compile quietly (libstdc++ 12
// does not mark std::expected [[nodiscard]]).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Basis = std::expected<T, Error>;
  using Basis::Basis;
  Result(const Basis& b) : Basis(b) {}
  Result(Basis&& b) : Basis(std::move(b)) {}
};
using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> Fehlschlag(Error e) {
  return std::unexpected<Error>(std::move(e));
}
[[nodiscard]] inline std::unexpected<Error> Fehlschlag(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// Payload of an operating-system error: the errno value.
struct OsFehlerCode {
  int code;
};

// "OPERATION PATH: system text in lower case", carrying the errno.
[[nodiscard]] Error OsFehler(std::string_view operation, std::string_view pfad, int errnum);
// The system's text for errno in lower case ("no such file or directory").
[[nodiscard]] std::string SystemText(int errnum);
// The errno carried anywhere in the chain, or 0.
[[nodiscard]] int OsCode(const Error& e);

}  // namespace dervo
