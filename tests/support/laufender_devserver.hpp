// A dev server in the test process that the test's own connections let go of before it stops: the server
// waits for idle keep-alive connections, and this thread's kept connections would hold it for seconds.
#pragma once

#include <string>

#include "devserver/server.hpp"
#include "net/http.hpp"
#include "net/verbindungen.hpp"

namespace dervo::testhilfe {

class LaufenderDevserver {
 public:
  explicit LaufenderDevserver(devserver::Einstellungen o = {}) : server(std::move(o)), url(server.Starte()) {}
  ~LaufenderDevserver() {
    net::SchliesseVerbindungen();
    server.Stoppe();
  }
  LaufenderDevserver(const LaufenderDevserver&) = delete;
  LaufenderDevserver& operator=(const LaufenderDevserver&) = delete;

  devserver::Server server;
  const std::string url;
};

}  // namespace dervo::testhilfe
