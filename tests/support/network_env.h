#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {

// The process environment of a network test: the test CA trusted through SSL_CERT_FILE, no
// SSL_CERT_DIR, and no proxy variables, all restored when the object dies. The variables that
// other clients read but an HTTPS request must not (http_proxy, ALL_PROXY) point at a closed
// port, so a request that still reached them would fail.
class NetworkEnv {
 public:
  explicit NetworkEnv(const TestCa& ca)
      : cert_file_("SSL_CERT_FILE", ca.ca_file()),
        cert_dir_("SSL_CERT_DIR", std::nullopt),
        https_upper_("HTTPS_PROXY", std::nullopt),
        https_lower_("https_proxy", std::nullopt),
        no_upper_("NO_PROXY", std::nullopt),
        no_lower_("no_proxy", std::nullopt),
        all_upper_("ALL_PROXY", "http://127.0.0.1:1"),
        all_lower_("all_proxy", "http://127.0.0.1:1"),
        http_lower_("http_proxy", "http://127.0.0.1:1") {}

 private:
  ScopedEnv cert_file_, cert_dir_, https_upper_, https_lower_, no_upper_, no_lower_, all_upper_,
      all_lower_, http_lower_;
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
