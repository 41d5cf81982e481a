#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::app::check {

// What the settings check (HalvernClient --check) found at one point.
enum class Verdict {
  kOk,       // it answers, or the setting is used as written
  kWarning,  // the bridge works around it (a bound, a default, an ignored line)
  kFailed,   // it does not answer, or the setting cannot be used
  kSkipped,  // not asked (--no-devices, or nothing to ask)
};

// "ok", "warning", "failed", "skipped": the report's word for it.
std::string_view VerdictName(Verdict verdict);

// How long any one part of a step may take, in milliseconds: the name lookup,
// the connection, the handshake, each device's exchange.
inline constexpr int kStepTimeoutMs = 5000;

// The check's steps, reported in this order.
enum class CheckStep { kSettings, kServer, kDevices };

// "settings", "server", "devices".
std::string_view StepName(CheckStep step);

// One fact of an item as a script reads it: a name and a text or a number.
struct CheckFact {
  std::string name;
  std::variant<std::string, int64_t> value;
};

// One line of the report. Texts are the program's text (the local code page,
// as the settings are read); they never hold a password or the token.
struct CheckItem {
  std::string name;  // "file", "line 7", "lookup", a device's name
  Verdict verdict = Verdict::kOk;
  std::string text;  // what a person reads after the name
  std::vector<CheckFact> facts;
};

// Where the check's findings go, as they are made: each step begins, its
// items follow in order, and Finish ends the report. One thread calls it.
class CheckReport {
 public:
  virtual ~CheckReport() = default;
  virtual void BeginStep(CheckStep step) = 0;
  virtual void Add(const CheckItem& item) = 0;
  // `failed` names each failed item ("server: handshake", "devices: cam1").
  virtual void Finish(const std::vector<std::string>& failed, int exit_status) = 0;
};

}  // namespace halvern::app::check
