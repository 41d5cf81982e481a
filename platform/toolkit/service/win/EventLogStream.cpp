/*
 * Turns text written to a stream into lines, and single texts into Windows events. The buffer sets
 * up no put area, so characters arrive through overflow or xsputn, both of which take the lock
 * before Put collects them. The event log is independent of it and reports one text per call.
 */
#include "platform/toolkit/service/win/EventLogStream.h"

#include "platform/system/win/WideText.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::service {

namespace {

// The one message of the program's message table (ServiceMessages.mc): "%1".
constexpr DWORD kTextMessage = 1;

}  // namespace

LineSinkBuffer::LineSinkBuffer(std::function<void(const std::string& line)> sink)
    : sink_(std::move(sink)) {}

LineSinkBuffer::~LineSinkBuffer() {
  if (!line_.empty()) sink_(line_);
}

void LineSinkBuffer::Put(char c) {
  if (c != '\n') {
    line_ += c;
    return;
  }
  // Only a carriage return right before the line feed goes: "a\r\n" hands over "a", while "\r\n"
  // counts as empty.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!line_.empty()) sink_(line_);
  line_.clear();
}

LineSinkBuffer::int_type LineSinkBuffer::overflow(int_type c) {
  // End-of-file here means there is no character to store; any other value than eof reports
  // success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  std::lock_guard<std::mutex> hold(lock_);
  Put(traits_type::to_char_type(c));
  return c;
}

std::streamsize LineSinkBuffer::xsputn(const char* text, std::streamsize count) {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::streamsize i = 0; i < count; ++i) Put(text[i]);
  return count;
}

EventLog::EventLog() : source_(RegisterEventSourceW(nullptr, std::wstring(kEventSource).c_str())) {}

EventLog::~EventLog() {
  if (source_ != nullptr) DeregisterEventSource(static_cast<HANDLE>(source_));
}

void EventLog::Write(Kind kind, const std::string& text) {
  // Registration failed, so the text is dropped silently.
  if (source_ == nullptr) return;
  const std::wstring wide = win::Utf8ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  const WORD type = kind == Kind::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  ReportEventW(static_cast<HANDLE>(source_), type, 0, kTextMessage, nullptr, 1, 0, strings,
               nullptr);
}

}  // namespace halvern::platform::service
