#pragma once

#include "app/check/CheckReport.h"
#include "app/check/SettingsCheck.h"
#include "app/devices/DeviceExchange.h"

namespace halvern::app::check {

// Devices asked at once; a larger table is asked in rounds of this many. With
// each exchange bounded by kStepTimeoutMs, 100 devices take at most 10 s.
inline constexpr size_t kDevicesAtOnce = 50;

// The "Devices" step: each device of the table asked once, all at the same
// time, with what the bridge would ask for a request with an empty target:
// the bridge's own decision (DecideRequest: the UTF-8 URL, its credentials,
// the device's trust and connection policy) and its own exchange, each
// bounded by kStepTimeoutMs. A device the bridge would answer itself (404,
// 502: no http:// or https:// base URL, a faulty section) or whose requests
// it would refuse fails with that answer and is not asked. One item per
// device, in table order, each reported as soon as it and those before it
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
