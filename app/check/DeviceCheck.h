#pragma once

#include "app/DeviceExchange.h"
#include "app/check/CheckReport.h"
#include "app/check/SettingsCheck.h"

namespace halvern::app::check {

// Devices asked at once; a larger table is asked in rounds of this many. With
// each exchange bounded by kStepTimeoutMs, 100 devices take at most 10 s.
inline constexpr size_t kDevicesAtOnce = 50;

// The "Devices" step: each device of the table asked once, all at the same
// time, with a GET of its base URL (as the bridge asks it for an empty
// target, through the bridge's own exchange: the URL's credentials answer
// the device's challenge), each exchange bounded by kStepTimeoutMs. One item
// per device, in table order, each reported as soon as it and those before it
// have ended: the base URL (password masked), the status, the time and the
// first 60 characters of the body, or why it failed. A device fails when it
// cannot be reached, times out, refuses the credentials (401, 403) or answers
// 5xx; any other answer shows it is there. With `skip`, one skipped item.
// Returns the number of devices that failed.
//
// Main thread; the exchanges run on threads of their own, joined before it
// returns. `new_exchange` must be callable from any thread.
size_t CheckDevices(const CheckedSettings& settings, bool skip,
                    const DeviceExchangeFactory& new_exchange, CheckReport& report);

}  // namespace halvern::app::check
