#include "upload/push_sperre.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/sha256.hpp"

namespace dervo::upload {

Result<std::optional<PushSperre>> PushSperre::Versuche(std::string_view pushId) {
  // A hash keeps the name short and free of odd bytes whatever the server chose as identifier.
  Sha256 sha;
  sha.Fuege(pushId);
  const std::string name = "dervo-push/" + std::to_string(::getuid()) + "/" + sha.HexEnde().substr(0, 32);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Offen()) return Fehlschlag(OsFehler("socket", "", errno));
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  // A leading NUL puts the name into the abstract namespace: nothing appears in the file system.
  std::memcpy(adresse.sun_path + 1, name.data(), name.size());
  const auto laenge = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&adresse), laenge) != 0) {
    if (errno == EADDRINUSE) return std::optional<PushSperre>();
    return Fehlschlag(OsFehler("bind", "@" + name, errno));
  }
  return std::optional<PushSperre>(PushSperre(std::move(fd)));
}

}  // namespace dervo::upload
