#pragma once

#include <string>

#include "app/devices/DeviceExchange.h"

namespace halvern::app {

// One request message read and checked, ready for its device.
struct RelayJob {
  std::string id;      // the request id in UTF-8, as the reply carries it
  std::string device;  // the device's name as the table holds it (as given when unknown)
  DeviceRequest request;
};

}  // namespace halvern::app
