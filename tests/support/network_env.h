#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/fake_runner.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {

// The environment of a network test: the test CA trusted through SSL_CERT_FILE, no SSL_CERT_DIR
// and no proxy. The variables that other clients read but an HTTPS request must not (http_proxy,
// ALL_PROXY) point at a closed port, so a request that still followed them would fail.
inline std::map<std::string, std::string> NetworkVariables(const TestCa& ca) {
  return {{"SSL_CERT_FILE", ca.ca_file()},
          {"ALL_PROXY", "http://127.0.0.1:1"},
          {"all_proxy", "http://127.0.0.1:1"},
          {"http_proxy", "http://127.0.0.1:1"}};
}

// Contexts over fake runners, each with `base` changed as its environment, living as long as
// this object: world() for the base, world({{"HTTPS_PROXY", url}}) for a case of its own.
class Worlds {
 public:
  explicit Worlds(std::map<std::string, std::string> base) : base_(std::move(base)) {}
  const system::Context& operator()(const VariableChanges& changes = {}) {
    return made_.emplace_back(system::MapEnvironment(Changed(base_, changes))).context;
  }

 private:
  std::map<std::string, std::string> base_;
  std::deque<FakeContext> made_;
};

// Ends the test process with a message once `limit` has passed while the object lives: for a
// test of a time limit, which without that limit would wait for ever instead of failing.
class Deadline {
 public:
  Deadline(std::chrono::seconds limit, std::string what)
      : watcher_([this, limit, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s: still running after %lld s, given up\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace zelkora::test_support
