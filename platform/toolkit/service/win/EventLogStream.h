#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace halvern::platform::service {

// A stream buffer that hands each complete line written to it (without its
// line end) to `sink`, so that a service, which has no console, can send
// what the headless program writes to standard output and standard error to
// the Windows Event Log, one event per line. Empty lines are dropped; a last
// line without a line end is handed over when the buffer is destroyed.
//
// Any thread: the lines of different threads never mix (each write is
// whole under a lock, as the program's log writes its lines). `sink` is
// called under that lock and must not write to this buffer.
class LineSinkBuffer : public std::streambuf {
 public:
  explicit LineSinkBuffer(std::function<void(const std::string& line)> sink);
  ~LineSinkBuffer() override;
  LineSinkBuffer(const LineSinkBuffer&) = delete;
  LineSinkBuffer& operator=(const LineSinkBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  void Put(char c);  // under lock_

  std::function<void(const std::string&)> sink_;
  std::mutex lock_;
  std::string line_;  // guarded by lock_
};

// The Windows Event Log as written to by the service: events of the source
// "Halvern" in the Application log, each with one text (UTF-8 here), shown
// through the message file that the installer registers (the program's own
// message table, whose one message is the text itself). Any thread.
class EventLog {
 public:
  enum class Kind { kInformation, kError };

  EventLog();  // registers the source; without it, events go nowhere
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void Write(Kind kind, const std::string& text);

 private:
  void* source_;  // the event source's handle; null when it could not be registered
};

}  // namespace halvern::platform::service
