#include "system/interrupt.h"

#include <csignal>

#include "system/signals.h"

namespace zelkora::system {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void NoteInterrupt(int) { interrupted = 1; }

constexpr int kInterrupt[] = {SIGINT};

}  // namespace

InterruptCatch::InterruptCatch() {
  interrupted = 0;
  CatchUnlessIgnored(kInterrupt, NoteInterrupt, {&previous_, 1});
}

InterruptCatch::~InterruptCatch() { ::sigaction(SIGINT, &previous_, nullptr); }

bool InterruptCatch::caught() const { return interrupted != 0; }

}  // namespace zelkora::system
