/*
 * Turns each report call into text on a borrowed stream and buffers nothing itself, so lines
 * appear in the order of the calls. Item names and texts are converted from the code page on the
 * way out.
 */
#include "app/check/TextReport.h"

#include "text/UTF8.h"

namespace halvern::app::check {

namespace {

// Wide enough for the longest verdict and a blank.
constexpr size_t kVerdictWidth = 9;

}  // namespace

void TextReport::BeginStep(CheckStep step) {
  std::string heading(StepName(step));
  // Needs a non-empty name that starts with a lower-case ASCII letter: 's' - 'a' + 'A' is 'S'.
  heading[0] = static_cast<char>(heading[0] - 'a' + 'A');
  out_ << heading << std::endl;
}

void TextReport::Add(const CheckItem& item) {
  const std::string_view verdict = VerdictName(item.verdict);
  // "ok" gets 7 blanks and "warning" 2; a verdict longer than kVerdictWidth would wrap this
  // unsigned subtraction.
  out_ << "  " << verdict << std::string(kVerdictWidth - verdict.size(), ' ')
       << CodePageToUtf8(item.name) << ": " << CodePageToUtf8(item.text) << std::endl;
}

void TextReport::Finish(const std::vector<std::string>& failed, int exit_status) {
  out_ << "Summary: ";
  if (failed.empty()) {
    out_ << "everything answers";
  } else {
    out_ << "failed: ";
    for (size_t i = 0; i < failed.size(); ++i) {
      out_ << (i > 0 ? ", " : "") << CodePageToUtf8(failed[i]);
    }
  }
  out_ << "; exit status " << exit_status << std::endl;
}

}  // namespace halvern::app::check
