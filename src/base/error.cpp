/*
 * Error is a shared pointer to an immutable node, and Wrap links a new node to the cause's node,
 * so copies and chains share nodes. Kinds match by Sentinel address and identity by node address,
 * walking from the outermost error to the innermost cause.
 */
#include "base/error.hpp"

#include <cctype>
#include <cstring>

namespace dervo {

Error::Error(std::string text)
    : knoten_(std::make_shared<const Knoten>(Knoten{std::move(text), nullptr, {}, nullptr})) {}

Error::Error(const Sentinel& art)
    : knoten_(std::make_shared<const Knoten>(Knoten{art.text, nullptr, {}, &art})) {}

Error Error::Wrap(std::string text, const Error& ursache) {
  return Error(std::make_shared<const Knoten>(Knoten{std::move(text), ursache.knoten_, {}, nullptr}));
}

bool Error::Is(const Sentinel& art) const {
  for (const Knoten* k = knoten_.get(); k != nullptr; k = k->ursache.get()) {
    if (k->art == &art) return true;
  }
  return false;
}

bool Error::Is(const Error& fehler) const {
  for (const Knoten* k = knoten_.get(); k != nullptr; k = k->ursache.get()) {
    if (k == fehler.knoten_.get()) return true;
  }
  return false;
}

std::optional<Error> Error::Ursache() const {
  if (!knoten_->ursache) return std::nullopt;
  return Error(knoten_->ursache);
}

std::string SystemText(int errnum) {
  char puffer[256];
  // The GNU form returns a pointer to either the buffer or a static string, and both are copied
  // into text.
  std::string text = strerror_r(errnum, puffer, sizeof puffer);  // GNU variant: thread-safe
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error OsFehler(std::string_view operation, std::string_view pfad, int errnum) {
  std::string text(operation);
  // With an empty path the text reads "OPERATION: text", without a doubled space.
  if (!pfad.empty()) {
    text += ' ';
    text += pfad;
  }
  text += ": ";
  text += SystemText(errnum);
  return Error::MitNutzlast(std::move(text), OsFehlerCode{errnum});
}

int OsCode(const Error& e) {
  const auto* c = e.As<OsFehlerCode>();
  return c ? c->code : 0;
}

}  // namespace dervo
