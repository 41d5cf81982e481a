#include "platform/net/testing/TestCertificates.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace halvern::platform::testing {

namespace {

void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

TestCertificates::TestCertificates() {
  static std::atomic<int> serial{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("halvern-certificates-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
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

void TestCertificates::MakeCa(const std::string& name) const {
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      File(name + ".key") + " -out " + File(name + ".pem") + " -days 2 -subj /CN=" + name);
}

void TestCertificates::Issue(const std::string& name, const std::string& cn,
                             const std::string& san) const {
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      File(name + ".key") + " -out " + File(name + ".csr") + " -subj /CN=" + cn);
  std::ofstream(File(name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  Run("openssl x509 -req -in " + File(name + ".csr") + " -CA " + File("ca.pem") + " -CAkey " +
      File("ca.key") + " -CAcreateserial -days 2 -out " + File(name + ".pem") + " -extfile " +
      File(name + ".ext"));
}

}  // namespace halvern::platform::testing
