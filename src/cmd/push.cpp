#include "cmd/root.hpp"

namespace dervo::cmd {

Status fuehrePushAus(const Context&, const std::vector<std::string>&) {
  return Fehlschlag(nochNichtGebaut("dervo DATEI..."));
}

}  // namespace dervo::cmd
