#include "app/uHalvernClient.h"

#include <algorithm>
#include <cstdlib>

#include "app/MainWindowDesign.h"
#include "app/relay/ClientReplyLink.h"
#include "app/relay/RelayWatch.h"
#include "app/server/ServerAddress.h"
#include "app/server/ServerLink.h"
#include "base/Format.h"
#include "base/PeerText.h"
#include "platform/ini/IniFile.h"
#include "platform/toolkit/controls/Color.h"

namespace halvern::app {

namespace {

constexpr std::string_view kRefusedReport =
    "WebSocket handshake failed, the server answered \"%s\": %s";

}  // namespace

TForm2::TForm2(platform::TApplication& application, SettingsFile settings,
               DeviceExchangeFactory new_exchange)
    : TForm(application, MainWindowDesign()),
      Memo1(Find<platform::TMemo>("Memo1")),
      Label1(Find<platform::TLabel>("Label1")),
      Shape1(Find<platform::TShape>("Shape1")),
      Timer1(Find<platform::TTimer>("Timer1")),
      CheckBox1(Find<platform::TCheckBox>("CheckBox1")),
      Label2(Find<platform::TLabel>("Label2")),
      Button1(Find<platform::TButton>("Button1")),
      Label3(Find<platform::TLabel>("Label3")),
      Edit1(Find<platform::TEdit>("Edit1")),
      FWatch(std::make_unique<watch::BridgeWatch>(
          [&application](const std::string& line) { application.Log(line); }, false)),
      FApplication(application),
      FSettings(std::move(settings)),
      FNewExchange(std::move(new_exchange)) {
  CheckBox1.OnClick = [this](Object* Sender) { CheckBox1Click(Sender); };
  Timer1.OnTimer = [this](Object* Sender) { Timer1Timer(Sender); };
}

TForm2::~TForm2() {
  FWatch->StopStatusPage();
}

void TForm2::FormCreate(Object*) {
  // The server's messages go from the reader thread straight to the relay
  // engine; the link's events come to the main thread.
  FClient = std::make_unique<TSimpleWebSocketClient>(
      EventDelivery{.link = &MainThreadExecutor(), .data = &CallingThreadExecutor()});
  FWatch->Link().SetLastFrameSource(
      [client = FClient.get()] { return client->LastFrameReceivedMs(); });
  FClient->OnDisconnected = [this](TSimpleWebSocketClient& Sender) { ShowOffline(Sender); };
  // A line of the handshake answer: the server answered (not yet "on").
  FClient->onConnectionDataEvent = [this](TSimpleWebSocketClient&, const std::string&) {
    FWatch->Link().Online();
  };
  FClient->OnUpgrade = [this](TSimpleWebSocketClient& Sender) { ConnectSucceeded(Sender); };
  FClient->onConnectError = [this](TSimpleWebSocketClient& Sender,
                                   const std::exception& exception) {
    ConnectFailed(Sender, exception);
  };
  FClient->onDataEvent = [this](TSimpleWebSocketClient& Sender, const std::string& Headers) {
    RelayRequest(Sender, Headers);
  };
  FClient->onError = [this](TSimpleWebSocketClient&, const std::exception& error) {
    FWatch->Link().Failed(error);
  };
  FClient->AutoCreateHandler = true;
  FClient->HeartBeatInterval =
      20000;  // a quiet link carries a ping every 20 s; a dead one ends within 40 s
  FDevices = std::make_unique<DeviceTable>();
  FReplyLink = std::make_unique<ClientReplyLink>(*FClient);
  LoadSettings();
}

// Stops the status page (it reads the client), closes the link (whose reader
// hands requests to the engine), aborts the running exchanges and joins their
// threads, and only then saves the settings. When saving fails the error
// report shows why; the client and the device table still go with the window.
void TForm2::FormDestroy(Object*) {
  FEnding = true;
  Timer1.SetEnabled(false);
  FWatch->StopStatusPage();
  FWatch->Link().Stopping();
  if (FClient) {
    try {
      FClient->Close(websocket::detail::kCloseGoingAway);
    } catch (...) {
      // The connection is dropped either way; the settings come first.
    }
  }
  if (FRelay) FRelay->Stop();
  SaveSettings();
  FRelay.reset();
  FClient.reset();
  FDevices.reset();
}

void TForm2::StartRelay() {
  if (FRelay) return;
  FRelay = std::make_unique<RelayEngine>(FRelaySettings, WatchExchanges(FNewExchange, *FWatch),
                                         *FReplyLink);
  WatchRelay(*FRelay, *FWatch);
}

void TForm2::LoadSettings() {
  // One read of the file; every key below comes from memory.
  const platform::IniFile settings(FSettings.Path());
  FRelaySettings = RelaySettings::Read(settings);
  StartRelay();
  FDevices->Load(settings);
  LoadDeviceSections(settings);
  Memo1.SetLines(FDevices->ShownLines());
  const ServerLinkSettings link = ServerLinkSettings::Read(settings);
  Edit1.SetText(link.address);
  FLinkRefusal = ConfigureServerLink(link, *FClient, std::getenv, [this](std::string_view warning) {
    FWatch->Link().Warn(warning);
  });
  ConfigureWatch(settings);
  // A change of state runs CheckBox1Click at once: an inactive setting stops
  // the bridge here.
  CheckBox1.SetChecked(link.active && !Edit1.Text().empty());
  FAtStart = ServerKeysAtStart{settings.ReadString(kServerSection, kAddressKey, ""),
                               settings.ReadString(kServerSection, kActiveKey, ""), Edit1.Text(),
                               CheckBox1.Checked()};
  // The error report shows a refused setting once; the bridge stays as the
  // file says, without attempts, and the file keeps every setting as written.
  if (!FLinkRefusal.empty()) throw Exception(FLinkRefusal);
}

// A wrong section stops only its device: the error report shows it once,
// and the device's requests are answered 502 with it.
void TForm2::LoadDeviceSections(const platform::IniFile& settings) {
  std::string report;
  for (const std::string& problem : FDevices->LoadSections(settings)) {
    report += (report.empty() ? "" : "\n") + problem;
  }
  for (const std::string& name : FDevices->Names()) {
    const DeviceSection* section = FDevices->SectionOf(name);
    const platform::ConnectionPolicy policy =
        section != nullptr ? section->policy : platform::ConnectionPolicy();
    FWatch->Metrics().DescribeDevice(name, SchemeOf(FDevices->BaseUrlOf(name)), TrustModeOf(policy),
                                     policy.keep_alive_seconds);
  }
  if (!report.empty()) Application().ShowException(report);
}

// A status page that cannot start goes to the error report; the bridge runs
// on without it.
void TForm2::ConfigureWatch(const platform::IniFile& settings) {
  try {
    FWatch->Configure(watch::ReadWatchSettings(settings), WatchedDevices(*FDevices), Edit1.Text(),
                      FSettings.Path());
  } catch (...) {
    FApplication.HandleException();
  }
}

// Writes what the window shows of "address" and "active", each unless the
// file's value was edited since the start and the window's was not: then the
// edit stands. Raises "Unable to write to <path>" when the file refuses the
// write; then "active" is not written either.
void TForm2::SaveSettings() {
  if (!FAtStart) return;  // the form was never filled: it has nothing to say
  FSettings.PrepareFolder();
  platform::IniFile settings(FSettings.Path());
  const bool address_edited =
      settings.ReadString(kServerSection, kAddressKey, "") != FAtStart->file_address;
  if (!address_edited || Edit1.Text() != FAtStart->shown_address) {
    settings.WriteString(kServerSection, kAddressKey, Edit1.Text());
  }
  const bool active_edited =
      settings.ReadString(kServerSection, kActiveKey, "") != FAtStart->file_active;
  if (!active_edited || CheckBox1.Checked() != FAtStart->shown_active) {
    settings.WriteString(kServerSection, kActiveKey, CheckBox1.Checked() ? "1" : "0");
  }
}

// Checking the box begins an attempt at once; its failure goes to the error
// report and the timer retries. Unchecking stops the timer and closes the
// connection, ending an attempt in progress at once.
void TForm2::CheckBox1Click(Object*) {
  if (CheckBox1.Checked()) {
    FRetryDelay = 0;
    FLastReport.clear();
    FAttemptFromClick = true;
    StartConnection();
  } else {
    Timer1.SetEnabled(false);
    StopConnection();
  }
}

// The watchdog: begins an attempt. It is off while connected or while an
// attempt runs (a tick then would do nothing); a failed attempt waits 5, 10,
// then 15 seconds before the next.
void TForm2::Timer1Timer(Object*) {
  if (FClient->Connecting() || FClient->Connected()) return Timer1.SetEnabled(false);
  if (!CheckBox1.Checked()) return Timer1.SetEnabled(false);
  FAttemptFromClick = false;
  try {
    StartConnection();
  } catch (...) {
    RetryLater();
    FWatch->Link().AttemptFailed(std::current_exception(), FRetryDelay);
  }
}

void TForm2::RetryLater() {
  FRetryDelay = std::min(FRetryDelay + kRetryDelayStep, kMaxRetryDelay);
  const uint32_t wait = FRetrySchedule.AfterFailure(static_cast<uint32_t>(FRetryDelay));
  Timer1.SetInterval(std::max<uint32_t>(1, wait));
}

void TForm2::WatchForNextAttempt() {
  if (FEnding || !CheckBox1.Checked() || FClient->Connecting()) return;
  Timer1.SetEnabled(true);
}

std::string TForm2::ServerUrl() const {
  if (Edit1.Text().empty() || !FLinkRefusal.empty()) return {};
  const std::vector<std::string> names = FDevices->Names();
  if (names.empty()) return {};
  try {
    return ServerAddress::Parse(Edit1.Text()).ConnectionUrl(names, FServerPort);
  } catch (const EServerAddress&) {
    return {};  // reported when the settings were loaded
  }
}

// Begins an attempt, whose outcome arrives as ConnectSucceeded or
// ConnectFailed; the watchdog rests meanwhile. What fails before anything is
// opened is raised here, with the watchdog running.
void TForm2::StartConnection() {
  Timer1.SetInterval(1);
  Timer1.SetEnabled(true);
  if (FClient->Connecting()) return Timer1.SetEnabled(false);
  const std::string url = ServerUrl();
  if (url.empty()) return Timer1.SetInterval(kIdleLookMs);
  FClient->BeginConnect(url);
  Timer1.SetEnabled(false);
}

// Closes the connection; an attempt in progress ends at once and reports
// nothing more.
void TForm2::StopConnection() {
  FWatch->Link().Stopping();
  FClient->Close();
  if (FRelay) FRelay->CloseKeptConnections();
}

void TForm2::ShowOnline(TSimpleWebSocketClient&, const std::string&) {
  FWatch->Link().Online();
  Label1.SetCaption("on");
  Shape1.SetBrushColor(platform::clGreen);
}

// The link's end (or a failed handshake's, whose outcome follows): the
// watchdog takes over, after a moment that spreads a fleet's reconnections.
void TForm2::ShowOffline(TSimpleWebSocketClient&) {
  FWatch->Link().Offline();
  Label1.SetCaption("off");
  Shape1.SetBrushColor(platform::clMaroon);
  if (FEnding || FClient->Connecting()) return;
  Timer1.SetInterval(std::max<uint32_t>(1, FRetrySchedule.AfterLinkEnd()));
  WatchForNextAttempt();
}

// The handshake was validated: only now is the bridge "on".
void TForm2::ConnectSucceeded(TSimpleWebSocketClient& Sender) {
  FRetryDelay = 0;
  FLastReport.clear();
  FWatch->Link().Connected(Sender.URL);
  ShowOnline(Sender, "");
}

// An attempt that the check box began reports every failure, and the timer
// (at interval 1) retries on its next tick. One that a tick began waits
// longer before the next, and reports only a server that answered but
// refused the handshake, once for as long as it keeps refusing alike.
void TForm2::ConnectFailed(TSimpleWebSocketClient& Sender, const std::exception& exception) {
  const std::string report = FailureReport(Sender, exception);
  if (!FAttemptFromClick) RetryLater();
  WatchForNextAttempt();
  // The client raises this event while it handles the failure.
  FWatch->Link().AttemptFailed(std::current_exception(), static_cast<int>(Timer1.Interval()));
  if (FAttemptFromClick) {
    FLastReport = report;
    Application().ShowException(report);
    return;
  }
  if (Sender.ResponseHeaders().empty() || report == FLastReport) return;
  FLastReport = report;
  Application().ShowException(report);
}

std::string TForm2::FailureReport(const TSimpleWebSocketClient& client,
                                  const std::exception& exception) {
  std::string message = MessageOf(exception);
  message.erase(0, std::min(message.find_first_not_of(' '), message.size()));
  message = PeerText(message);
  if (client.ResponseHeaders().empty()) return message;
  return Format(kRefusedReport, {PeerText(client.ResponseHeaders().front()), message});
}

// Hands the message to the relay engine, which answers it or queues it and
// returns at once; a message that may not be relayed ends its link.
void TForm2::RelayRequest(TSimpleWebSocketClient& Sender, const std::string& Headers) {
  const std::optional<RelayRefusal> refusal =
      FRelay->Take(Sender.MessageLink(), Headers, *FDevices, FRelaySettings.max_body);
  if (refusal) Sender.FailConnection(refusal->close_status, refusal->reason);
}

}  // namespace halvern::app
