// HalvernClient: the bridge between the server and the devices of this site.
#include "app/uHalvernClient.h"
#include "platform/toolkit/RunApplication.h"

int main(int argc, char** argv) {
  using halvern::platform::TApplication;
  return halvern::platform::RunApplication(argc, argv, [](TApplication& application) {
    return std::make_unique<halvern::app::TForm2>(application);
  });
}
