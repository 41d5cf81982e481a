#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/NativeSocket.h"

namespace halvern::platform::detail {

// The system's TCP sockets behind one set of calls, so that the transport,
// the proxy tunnel and the I/O handlers read the same on every system. The
// loops are ours (Socket.cpp, over the single calls of SocketCalls.h); the
// rest is the system's: POSIX in posix/Socket.cpp, Winsock in win/Socket.cpp.

// Makes the socket functions usable: starts Winsock once per process on
// Windows, nothing elsewhere. Any thread, any number of times.
void StartSockets();

// The calling thread's last socket failure (errno, WSAGetLastError).
int LastSocketError();

// The resolver's text for a failure code of getaddrinfo.
std::string LookupErrorText(int error);

// Turns Nagle's algorithm off: small writes go out at once.
void SetNoDelay(NativeSocket socket);

// Ends every wait and transfer on `socket` at once, from any thread: reads
// find the end of the stream, writes fail, and the peer sees the connection
// end. The socket stays open until CloseSocket.
void ShutDown(NativeSocket socket);
void CloseSocket(NativeSocket socket);

// What one transfer did.
struct Transfer {
  enum class Outcome {
    kDone,      // `bytes` (> 0) moved
    kEnded,     // receiving: the peer closed in an orderly way, or ShutDown ended it
    kTimedOut,  // nothing moved before the deadline
    kFailed,    // `error` says why
  };
  Outcome outcome = Outcome::kDone;
  size_t bytes = 0;
  int error = 0;
};

// Receives up to `size` bytes from a non-blocking socket, waiting for the
// first until `deadline_ms` (see SocketWait.h). With `peek` the bytes stay
// in the socket for the next receive.
Transfer ReceiveSome(NativeSocket socket, void* buffer, size_t size, int64_t deadline_ms,
                     bool peek = false);

// Sends at least one of `size` bytes through a non-blocking socket, waiting
// until `deadline_ms` for the socket to take any.
Transfer SendSome(NativeSocket socket, const void* buffer, size_t size, int64_t deadline_ms);

// One TCP connect to one address over a non-blocking socket.
//
// Threads: the connecting thread makes the attempt, starts and finishes it
// and releases its socket; Interrupt may be called from any other thread
// while the attempt lives, also during a TLS handshake on its socket. The
// owner keeps Interrupt from racing with Start and the destructor (a lock).
class ConnectAttempt {
 public:
  static constexpr int kPending = -1;   // Start: the connect goes on
  static constexpr int kTimedOut = -2;  // Finish: no answer in time

  // Makes the socket; Error() says why when it could not.
  explicit ConnectAttempt(const addrinfo& address);
  ~ConnectAttempt();  // closes the socket unless it was released
  ConnectAttempt(const ConnectAttempt&) = delete;
  ConnectAttempt& operator=(const ConnectAttempt&) = delete;

  NativeSocket Socket() const { return socket_; }
  int Error() const { return error_; }

  // Begins the connect: 0 when it is done at once, kPending, or the error.
  int Start();
  // Waits for a pending connect until `deadline_ms`: 0 when connected,
  // kTimedOut, or the error (any error after Interrupt).
  int Finish(int64_t deadline_ms);
  // Ends Finish, and any wait on the socket, at once.
  void Interrupt();
  // Hands the connected socket over: the attempt no longer closes it.
  NativeSocket Release();

 private:
  // What a system needs beyond the socket to wait and be woken (Winsock's
  // events); none on POSIX.
  struct Signals;

  const addrinfo& address_;
  NativeSocket socket_ = kNoSocket;
  int error_ = 0;
  std::unique_ptr<Signals> signals_;
};

}  // namespace halvern::platform::detail
