#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/PeerProcess.h"

namespace halvern::app::watch::testing {

// `text` as the Prometheus client library's own parser reads it
// (parse_metrics.py beside this file): "FAMILY <name> <type>" lines and
// "<name>{<labels>} <value>" lines, or one "ERROR ..." line.
inline std::vector<std::string> ParsedByPrometheusClient(const std::string& text) {
  using halvern::testing::PeerProcess;
  char path[] = "/tmp/halvern-metrics-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {"ERROR no temporary file"};
  ::close(fd);
  std::ofstream(path, std::ios::binary) << text;
  PeerProcess parser(PeerProcess::Python("app/watch/testing/parse_metrics.py", {path}),
                     std::chrono::milliseconds(0), PeerProcess::Announces::kNothing);
  std::vector<std::string> lines;
  while (auto line = parser.ReadLine(std::chrono::seconds(30))) {
    if (*line == "END") break;
    lines.push_back(*line);
  }
  std::remove(path);
  return lines;
}

// The sample lines of a parse, as "<name>{<labels>}" -> value.
inline std::map<std::string, double> Samples(const std::vector<std::string>& parsed) {
  std::map<std::string, double> samples;
  for (const std::string& line : parsed) {
    if (line.starts_with("FAMILY ") || line.starts_with("ERROR ")) continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

}  // namespace halvern::app::watch::testing
