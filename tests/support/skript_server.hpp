// A plain HTTP server in the test process whose answers each test writes itself: for the answers a real
// server should never give (broken JSON, HTML pages, huge error bodies) and for counting requests exactly.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/http.hpp"

namespace dervo::testhilfe {

class SkriptServer {
 public:
  SkriptServer() = default;
  ~SkriptServer() {
    net::SchliesseVerbindungen();  // else stop() waits for this thread's idle keep-alive connection
    server.stop();
    if (faden_.joinable()) faden_.join();
  }
  // Call after registering the handlers on `server`.
  std::string Starte() {
    int port = server.bind_to_any_port("127.0.0.1");
    // The socket listens from the bind on; requests wait in its queue until the loop runs.
    faden_ = std::thread([this] { server.listen_after_bind(); });
    return "http://127.0.0.1:" + std::to_string(port);
  }
  httplib::Server server;

 private:
  std::thread faden_;
};

}  // namespace dervo::testhilfe
