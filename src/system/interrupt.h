#pragma once

#include <signal.h>

namespace zelkora::system {

// While it lives, an interrupt (SIGINT, Ctrl-C) is noted instead of ending the program, so that a
// long wait can say what it leaves behind; the disposition it replaced comes back when it goes.
// An interrupt the process ignores stays ignored. One at a time.
class InterruptCatch {
 public:
  InterruptCatch();
  ~InterruptCatch();
  InterruptCatch(const InterruptCatch&) = delete;
  InterruptCatch& operator=(const InterruptCatch&) = delete;

  // True once an interrupt came.
  bool caught() const;

 private:
  struct sigaction previous_ {};
};

}  // namespace zelkora::system
