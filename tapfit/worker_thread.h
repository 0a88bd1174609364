// One detached worker thread, for analyses that must not run on Pd's
// scheduler or audio thread. POSIX threads, or the Win32 API where MinGW-w64
// is built with win32 threads (no std::thread there).
#pragma once

namespace tapfit {

// Runs fn(arg) on a new thread that nobody joins: what fn touches must stay
// alive until fn returns (the caller shares ownership with it). False when
// no thread could be started; fn is then not called.
bool start_worker(void (*fn)(void *), void *arg);

}  // namespace tapfit
