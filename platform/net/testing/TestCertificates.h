#pragma once

#include <filesystem>
#include <string>

namespace halvern::platform::testing {

// Certificates for TLS tests, made with the openssl command in a fresh
// temporary folder (removed with the object): a test CA "ca", a second CA
// "other-ca" that signed nothing a peer shows, a server certificate "good"
// for localhost and 127.0.0.1 and one "wrong" for wrong.example, both signed
// by "ca". Each NAME has NAME.pem and NAME.key.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The full path of a file in the folder: File("ca.pem").
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  void MakeCa(const std::string& name) const;
  void Issue(const std::string& name, const std::string& cn, const std::string& san) const;

  std::filesystem::path dir_;
};

}  // namespace halvern::platform::testing
