#include "platform/net/testing/TestCertificates.h"

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "testing/PeerProcess.h"

namespace halvern::platform::testing {

namespace {

using halvern::testing::PeerProcess;

// Runs an openssl command line on the Linux side, its chatter dropped.
void Run(const std::string& command) {
  PeerProcess openssl({"/bin/sh", "-c", command + " >/dev/null 2>&1"}, std::chrono::seconds(30),
                      PeerProcess::Announces::kNothing);
  if (openssl.Wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificates::TestCertificates() {
  std::random_device random;
  const std::string leaf =
      "halvern-certificates-" + std::to_string(random()) + "-" + std::to_string(random());
#ifdef _WIN32
  peer_dir_ = "/tmp/" + leaf;
  dir_ = "Z:\\tmp\\" + leaf;  // Wine's drive Z: is the Linux root
#else
  dir_ = std::filesystem::temp_directory_path() / leaf;
  peer_dir_ = dir_.string();
#endif
  std::filesystem::create_directories(dir_);
  MakeCa("ca");
  MakeCa("other-ca");
  Issue("good", "localhost", "DNS:localhost,IP:127.0.0.1");
  Issue("wrong", "wrong.example", "DNS:wrong.example");
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Each CA's name is its folder's own: Windows keeps certificates it has seen
// by name, and would take another test's CA of the same name for this one.
// The CAs sign with RSA: Wine's chain check now and then rejects a good
// ECDSA signature ("certificate signature failure").
void TestCertificates::MakeCa(const std::string& name) const {
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
      PeerFile(name + ".key") + " -out " + PeerFile(name + ".pem") + " -days 2 -subj /CN=" + name +
      "-" + std::filesystem::path(peer_dir_).filename().string());
}

void TestCertificates::Issue(const std::string& name, const std::string& cn,
                             const std::string& san) const {
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      PeerFile(name + ".key") + " -out " + PeerFile(name + ".csr") + " -subj /CN=" + cn);
  std::ofstream(File(name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  Run("openssl x509 -req -in " + PeerFile(name + ".csr") + " -CA " + PeerFile("ca.pem") +
      " -CAkey " + PeerFile("ca.key") + " -CAcreateserial -days 2 -out " + PeerFile(name + ".pem") +
      " -extfile " + PeerFile(name + ".ext"));
}

}  // namespace halvern::platform::testing
