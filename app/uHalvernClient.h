#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/devices/DeviceExchange.h"
#include "app/devices/DeviceTable.h"
#include "app/relay/RelayEngine.h"
#include "app/relay/RelaySettings.h"
#include "app/server/RetrySchedule.h"
#include "app/server/ServerAddress.h"
#include "app/settings/SettingsFile.h"
#include "app/watch/BridgeWatch.h"
#include "platform/ini/IniFile.h"
#include "platform/toolkit/controls/Button.h"
#include "platform/toolkit/controls/CheckBox.h"
#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/forms/Timer.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app {

// The bridge's main window. It loads the settings (device table, server
// address, active flag), keeps the WebSocket connection to the server open
// while "Ativo" is checked, shows its state as "on"/"off", relays each request
// message of the server to its device, and saves the settings when it closes.
//
// Everything here runs on the main thread but RelayRequest: the client's
// attempt and reader threads hand the link's events to the main thread, and a
// connection attempt runs on its own thread, so the window stays responsive
// while the server is slow or unreachable. The server's messages go from the
// reader thread straight to the relay engine (FRelay, RelayRequest), which
// answers at once or queues them for its worker threads; the engine reaches
// the client only through its SendOn, and the window sees none of it.
//
// The watchdog (Timer1) ticks only while the bridge is checked and neither
// connected nor attempting: the link's end and a failed attempt start it.
class TForm2 : public platform::TForm {
 public:
  // Each failed attempt lengthens the wait before the next one by this, up to
  // kMaxRetryDelay.
  static constexpr int32_t kRetryDelayStep = 5000;
  static constexpr int32_t kMaxRetryDelay = 15000;
  // How often a checked bridge with nothing to connect to (no address or no
  // device) looks again, so that an address typed into the window is taken.
  static constexpr uint32_t kIdleLookMs = 1000;

  // A window whose settings live in `settings` (a path will do), and whose
  // requests reach their devices through exchanges made by `new_exchange`.
  TForm2(platform::TApplication& application, SettingsFile settings,
         DeviceExchangeFactory new_exchange = HttpExchangeFactory());
  // Stops the status page before the client it reads goes.
  ~TForm2() override;

  void FormCreate(Object* Sender) override;
  void FormDestroy(Object* Sender) override;

  void LoadSettings();
  void SaveSettings();

  void CheckBox1Click(Object* Sender);
  void Timer1Timer(Object* Sender);
  void StartConnection();
  void StopConnection();
  void ShowOnline(TSimpleWebSocketClient& Sender, const std::string& Text);
  void ShowOffline(TSimpleWebSocketClient& Sender);
  // The outcome of an attempt, from the client's OnUpgrade and onConnectError.
  void ConnectSucceeded(TSimpleWebSocketClient& Sender);
  void ConnectFailed(TSimpleWebSocketClient& Sender, const std::exception& exception);
  // The client's reader thread: one request message, handed to the relay
  // engine; a message that may not be relayed ends the link. `Headers` is
  // the request message, as the data event names its text.
  void RelayRequest(TSimpleWebSocketClient& Sender, const std::string& Headers);

  // The connection URL for the current address and device table (see
  // ServerAddress), or "" when either is empty or a setting of the link was
  // refused (then no attempt is made).
  std::string ServerUrl() const;

  platform::TMemo& Memo1;
  platform::TLabel& Label1;
  platform::TShape& Shape1;
  platform::TTimer& Timer1;
  platform::TCheckBox& CheckBox1;
  platform::TLabel& Label2;
  platform::TButton& Button1;
  platform::TLabel& Label3;
  platform::TEdit& Edit1;

  // The nominal wait before the next attempt (5, 10, 15 s); Timer1 waits it
  // spread by FRetrySchedule.
  int32_t FRetryDelay = 0;
  // Tests seed it to know the spread waits.
  RetrySchedule FRetrySchedule;
  // The server's port in the connection URL; tests point it at their own server.
  uint16_t FServerPort = ServerAddress::kPlainPort;
  // The log, the metrics and the status page; outlives the client, whose
  // events it hears.
  std::unique_ptr<watch::BridgeWatch> FWatch;
  std::unique_ptr<TSimpleWebSocketClient> FClient;
  std::unique_ptr<DeviceTable> FDevices;

 private:
  // A failed attempt lengthens the wait before the next one.
  void RetryLater();
  // Runs the watchdog (at its current interval) when the bridge should
  // connect and nothing else is under way.
  void WatchForNextAttempt();
  // Makes the relay engine once the relay settings are known; before any
  // attempt can begin.
  void StartRelay();
  // Reads each device's own section into the table and reports what is
  // wrong in them (the device's requests then fail with it).
  void LoadDeviceSections(const platform::IniFile& settings);
  // What the error report says about a failed attempt.
  static std::string FailureReport(const TSimpleWebSocketClient& client,
                                   const std::exception& exception);

  // Whether the running attempt was begun by checking the box, whose failure
  // goes to the error report.
  bool FAttemptFromClick = false;
  // The last refusal reported since the box was checked or the connection
  // was up: a server that keeps refusing is reported once, not every retry.
  std::string FLastReport;
  void ConfigureWatch(const platform::IniFile& settings);

  platform::TApplication& FApplication;
  SettingsFile FSettings;
  // Why the link's settings were refused when loaded; "" when they were not.
  std::string FLinkRefusal;
  // What the file said of "address" and "active" when the form was filled,
  // and what the form showed of them then: at exit a key that someone edited
  // in the file meanwhile, and that the window did not change, keeps the
  // edit. Empty until the form is filled; nothing is written before.
  struct ServerKeysAtStart {
    std::string file_address, file_active;
    std::string shown_address;
    bool shown_active = false;
  };
  std::optional<ServerKeysAtStart> FAtStart;
  DeviceExchangeFactory FNewExchange;
  RelaySettings FRelaySettings;
  // Declared after the client and before the engine: the engine goes first.
  std::unique_ptr<ReplyLink> FReplyLink;
  // Made by LoadSettings before the first attempt; stopped by FormDestroy
  // once the client's reader thread has ended. Read by the reader thread.
  std::unique_ptr<RelayEngine> FRelay;
  // FormDestroy has begun: the watchdog stays off.
  bool FEnding = false;
};

}  // namespace halvern::app
