// Cutting a request's connection without an answer, for the "dropped connection" fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// The address and port of a socket address in the numeric form cpp-httplib reports.
std::pair<std::string, int> alsText(const sockaddr_storage& adresse) {
  char text[INET6_ADDRSTRLEN] = {};
  if (adresse.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(adresse);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
  }
  if (adresse.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(adresse);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return {text, ntohs(v6.sin6_port)};
  }
  return {"", -1};
}

// True when `fd` is the server side of the request's connection: its peer is the client and its own
// address the one the request came in on. While the handler runs, only its thread may close that socket,
// so the descriptor cannot change hands between this check and the shutdown.
bool istVerbindung(int fd, const httplib::Request& req) {
  sockaddr_storage gegenueber{};
  sockaddr_storage eigene{};
  socklen_t laenge = sizeof gegenueber;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&gegenueber), &laenge) != 0) return false;
  laenge = sizeof eigene;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&eigene), &laenge) != 0) return false;
  return alsText(gegenueber) == std::pair(req.remote_addr, req.remote_port) &&
         alsText(eigene) == std::pair(req.local_addr, req.local_port);
}

}  // namespace

bool trenneVerbindung(const httplib::Request& req) {
  std::error_code fehler;
  for (const auto& eintrag : std::filesystem::directory_iterator("/proc/self/fd", fehler)) {
    std::string name = eintrag.path().filename().string();
    int fd = -1;
    auto [rest, ergebnis] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ergebnis != std::errc() || rest != name.data() + name.size()) continue;
    if (istVerbindung(fd, req)) return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

}  // namespace dervo::devserver
