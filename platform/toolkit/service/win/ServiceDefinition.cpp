/*
 * Builds the service's command line, quoting each path so that it is split back into the same
 * single argument.
 */
#include "platform/toolkit/service/win/ServiceDefinition.h"

namespace halvern::platform::service {

namespace {

bool NeedsQuotes(std::wstring_view argument) {
  // An empty argument without quotes would vanish from the command line and shift those after it.
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

std::wstring Quoted(std::wstring_view text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote they must not escape it.
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

std::wstring QuoteArgument(std::wstring_view argument) {
  return NeedsQuotes(argument) ? Quoted(argument) : std::wstring(argument);
}

std::wstring ServiceCommandLine(std::wstring_view program, std::wstring_view settings_file) {
  const std::wstring run(kRunAction.begin(), kRunAction.end());
  return Quoted(program) + L" --service " + run + L" --settings " + QuoteArgument(settings_file);
}

}  // namespace halvern::platform::service
