#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/PeerProcess.h"

namespace halvern::platform::testing {

// Why a test of what closing a client's session does to its kept
// connections skips under Wine.
inline constexpr char kWineKeepsOnePool[] =
    "Wine's WinHTTP keeps idle connections in one pool for the whole process, not per session "
    "as Windows does: closing the session neither closes them nor keeps them from the next "
    "request, a POST included";

// The certificates of the HTTPS tests (CertificateFolder.py): made with
// openssl when the object is made, in a folder removed when it goes.
// Names: "ca-dns", "ca-ip", "self", "self-other", "ca-other", "expired".
class CertificateFolder {
 public:
  CertificateFolder() {
    try {
      peer_ = std::make_unique<::halvern::testing::PeerProcess>(
          ::halvern::testing::PeerProcess::Python("platform/http/testing/CertificateFolder.py"),
          std::chrono::seconds(60), ::halvern::testing::PeerProcess::Announces::kNothing);
      const auto wait = std::chrono::seconds(60);
      const std::optional<std::string> folder = peer_->ReadLine(wait);
      if (!folder) return;
      for (std::optional<std::string> line = peer_->ReadLine(wait); line && *line != "READY";
           line = peer_->ReadLine(wait)) {
        const size_t blank = line->find(' ');
        fingerprints_[line->substr(0, blank)] = line->substr(blank + 1);
      }
      folder_ = *folder;
    } catch (const std::exception&) {
      // Ready() stays false: the test says the certificates were not made.
    }
  }

  bool Ready() const { return !folder_.empty() && fingerprints_.size() == 6; }
  // The PEM file of the authority that signed the "ca-" certificates.
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  // The PEM file of certificate `name` and its key.
  std::string Pem(const std::string& name) const { return folder_ + "/" + name + ".pem"; }
  // Its SHA-256 fingerprint, 64 upper-case hex digits.
  std::string Fingerprint(const std::string& name) const { return fingerprints_.at(name); }

 private:
  std::unique_ptr<::halvern::testing::PeerProcess> peer_;
  std::string folder_;
  std::map<std::string, std::string> fingerprints_;
};

// The device ConnectionPeer.py, which shows its connections: started by the
// constructor with `args` (such as {"--tls", pem}), stopped by the destructor.
class ConnectionPeer {
 public:
  explicit ConnectionPeer(const std::vector<std::string>& args = {}) {
    try {
      peer_ = std::make_unique<::halvern::testing::PeerProcess>(
          ::halvern::testing::PeerProcess::Python("platform/http/testing/ConnectionPeer.py", args));
    } catch (const std::exception&) {
      // Port() stays 0: the test says the device did not start.
    }
  }

  int Port() const { return peer_ ? peer_->Port() : 0; }
  std::string Url(const std::string& scheme_and_host, const std::string& path) const {
    return scheme_and_host + ":" + std::to_string(Port()) + path;
  }

  // What the device printed up to and including the first line equal to
  // `last` ("ACCEPT", "HANDSHAKE FAILED", "REQUEST GET /x"...); nothing when
  // it does not come within a bound that only a broken test reaches.
  std::optional<std::vector<std::string>> LinesUntil(const std::string& last) {
    return LinesUntilAny({last});
  }

  // The same up to the first line equal to any of `lasts`.
  std::optional<std::vector<std::string>> LinesUntilAny(const std::vector<std::string>& lasts) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<std::string> line = peer_->ReadLine(left);
      if (!line) break;
      lines.push_back(*line);
      if (std::find(lasts.begin(), lasts.end(), *line) != lasts.end()) return lines;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<::halvern::testing::PeerProcess> peer_;
};

}  // namespace halvern::platform::testing
