/*
 * Brings server addresses into one spelling: trimmed, one trailing slash dropped, and a scheme
 * added when none is given.
 */
#include "config/server_adresse.hpp"

namespace dervo::config {

namespace {

bool istLeer(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string NormalizeServerURL(std::string_view a) {
  while (!a.empty() && istLeer(a.front()))
    a.remove_prefix(1);
  while (!a.empty() && istLeer(a.back()))
    a.remove_suffix(1);
  if (a.ends_with('/')) a.remove_suffix(1);
  if (a.starts_with("http://") || a.starts_with("https://")) return std::string(a);
  std::string_view host = a.substr(0, a.find_first_of(":/"));
  // An IPv6 loopback address in brackets counts as local as well.
  bool lokal = host == "localhost" || host == "127.0.0.1" || a.starts_with("[::1]");
  return (lokal ? "http://" : "https://") + std::string(a);
}

std::string ServerAdresse(std::string_view adresse) {
  std::string u = NormalizeServerURL(adresse);
  if (u.ends_with('/')) u.pop_back();
  return u;
}

}  // namespace dervo::config
