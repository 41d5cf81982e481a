#pragma once

#include <filesystem>
#include <string>

namespace halvern::platform::testing {

// Certificates for TLS tests, made with the openssl command in a fresh
// temporary folder (removed with the object): a test CA "ca", a second CA
// "other-ca" that signed nothing a peer shows, a server certificate "good"
// for localhost and 127.0.0.1 and one "wrong" for wrong.example, both signed
// by "ca". Each NAME has NAME.pem and NAME.key.
//
// openssl and the peers are Linux programs (PeerProcess): a test built for
// Windows runs under Wine, which sees the Linux root as drive Z:, so the
// folder has two names, one for the test program and one for its peers.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The full path of a file in the folder as this program opens it: File("ca.pem").
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  // The same file as a peer (or openssl) on the Linux side names it.
  std::string PeerFile(const std::string& name) const { return peer_dir_ + "/" + name; }

 private:
  void MakeCa(const std::string& name) const;
  void Issue(const std::string& name, const std::string& cn, const std::string& san) const;

  std::filesystem::path dir_;
  std::string peer_dir_;
};

}  // namespace halvern::platform::testing
