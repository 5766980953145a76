// A plain HTTP server in the test process whose answers each test writes itself: for the answers a real
// server should never give (broken JSON, HTML pages, huge error bodies) and for counting requests exactly.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/http.hpp"
#include "net/verbindungen.hpp"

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
    // stop() only takes effect once the loop runs: a test that fails before its first request must not hang.
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "http://127.0.0.1:" + std::to_string(port);
  }
  httplib::Server server;

 private:
  std::thread faden_;
};

}  // namespace dervo::testhilfe
