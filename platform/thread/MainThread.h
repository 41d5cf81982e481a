#pragma once

#include <chrono>
#include <functional>

namespace halvern::platform {

// The cross-thread call: runs a routine on the main thread on behalf of
// another thread and lets that thread wait until it has run.
//
// Calls are queued in order and served by the main thread, either from its
// message loop (WaitAndServe, or ServePending scheduled through the wake hook)
// or while it waits for something else (ServeUntil). Every function is
// thread-safe; those marked "main thread" must be called on it.
class MainThread {
 public:
  // Makes the calling thread the main thread. Called once at program start,
  // and by each test that serves calls.
  static void Adopt();
  static bool IsCurrent();

  // Runs `call` on the main thread and returns once it has run. An exception
  // that `call` raises is raised again here. On the main thread, or when no
  // main thread has been adopted, `call` simply runs.
  static void Synchronize(const std::function<void()>& call);

  // Main thread: runs the calls queued so far, in order. Returns whether any ran.
  static bool ServePending();

  // Main thread: waits until a call is queued, Wake is called or `timeout`
  // has passed, then serves what is queued.
  static void WaitAndServe(std::chrono::milliseconds timeout);

  // Main thread: serves queued calls until `done` answers true. `done` is
  // asked again after every served call and every Wake, so whoever makes it
  // true must call Wake afterwards.
  static void ServeUntil(const std::function<bool()>& done);

  // Any thread: wakes the main thread out of WaitAndServe or ServeUntil.
  static void Wake();

  // Installs the message loop's hook, called on the queuing thread after each
  // queued call (and each Wake) so that a loop that does not wait in
  // WaitAndServe can schedule ServePending on the main thread. An empty
  // function removes it. Must not be changed while calls are queued.
  static void SetWakeHook(std::function<void()> hook);
};

}  // namespace halvern::platform
