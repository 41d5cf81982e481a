/*
 * Checks how a device's base URL and a request's target are put together into one URL, and that
 * the result stays on the base's host. The plain join, the host comparison and the dot-segment
 * resolver are each tested alone, and DeviceUrlFor is tested with bases and targets combined. The
 * tests share no state, so their order does not matter; most loop over a table and print the
 * failing input.
 */
#include "app/devices/DeviceUrl.h"

#include <gtest/gtest.h>

namespace halvern::app {
namespace {

using Fault = DeviceUrl::Fault;

TEST(JoinDeviceUrlTest, AddsOneSlashOnlyWhenTheBaseLacksIt) {
  EXPECT_EQ(JoinDeviceUrl("http://d", "x?y=1"), "http://d/x?y=1");
  EXPECT_EQ(JoinDeviceUrl("http://d/", "x"), "http://d/x");
  // A slash that the target brings is kept, so the join gives two here; only the end of the base
  // decides whether one is added.
  EXPECT_EQ(JoinDeviceUrl("http://d/", "/x"), "http://d//x");
  EXPECT_EQ(JoinDeviceUrl("http://d", ""), "http://d/");
  EXPECT_EQ(JoinDeviceUrl("", "x"), "/x");
}

TEST(DeviceUrlTest, OnlyTheDevicesOwnHostIsReached) {
  EXPECT_TRUE(ReachesOnlyBaseHost("http://10.0.0.7:8080/api", "http://10.0.0.7:8080/api/x"));
  // An "@" after the slash that ends the host is part of the path and names no other host.
  EXPECT_TRUE(ReachesOnlyBaseHost("HTTP://cam", "HTTP://cam/@other/x"));
  EXPECT_FALSE(ReachesOnlyBaseHost("http://cam", "http://camera/x"));
  EXPECT_FALSE(ReachesOnlyBaseHost("http://cam", "http://cam:81/x"));
  EXPECT_TRUE(ReachesOnlyBaseHost("https://cam:8443/api", "https://cam:8443/api/x"));
  EXPECT_FALSE(ReachesOnlyBaseHost("https://cam", "https://camera/x"));
  EXPECT_FALSE(ReachesOnlyBaseHost("https://cam", "http://cam/x"));
  for (const char* base : {"http://cam", "HTTPS://cam", "https://10.0.0.7:8443/api"}) {
    EXPECT_TRUE(HasHttpBase(base)) << base;
  }
  for (const char* base : {"", "ftp://cam", "//cam", "cam", "http://", "https://", "https:///x"}) {
    EXPECT_FALSE(HasHttpBase(base)) << base;
  }
}

// No target can name a host or a port: whatever it holds goes after the
// base's host part and the "/" that ends it.
TEST(DeviceUrlTest, EveryUrlMadeFromABaseReachesOnlyItsHost) {
  const char* const bases[] = {"http://cam", "http://cam/", "http://cam:8080/api",
                               "http://admin:pw@cam", "http://cam?x=1", "HTTP://cam#top"};
  const char* const targets[] = {"@evil/x",      "//evil/x",      "\\\\evil\\x", ":81/x",
                                 "%2F%2Fevil/x", "?x@evil:81",   "#@evil",          "http://evil/",
                                 "a/../@evil",   "%40evil:81/x", ""};
  for (const char* base : bases) {
    for (const char* target : targets) {
      const DeviceUrl url = DeviceUrlFor(base, target);
      // A pair refused with a fault is passed over; only a URL reported as usable is held to the
      // base's host.
      if (url.fault != Fault::kNone) continue;
      EXPECT_TRUE(ReachesOnlyBaseHost(base, url.url)) << base << " + " << target;
    }
  }
}

// Each fault a target can have, and what it is checked against.
TEST(DeviceUrlTest, EachFaultOfATargetIsNamed) {
  struct Case {
    const char* base;
    const char* target;
    Fault fault;
    const char* url;
  } cases[] = {
      {"http://cam/api", "a/./b?x=1", Fault::kNone, "http://cam/api/a/b?x=1"},
      {"http://cam/", "", Fault::kNone, "http://cam/"},
      {"https://cam", "x", Fault::kNone, "https://cam/x"},
      {"https://cam/api", "../admin", Fault::kClimbsAboveBase, ""},
      {"ftp://cam", "x", Fault::kNoHttpBase, ""},
      {"", "x", Fault::kNoHttpBase, ""},
      {"http://cam/api", "../admin", Fault::kClimbsAboveBase, ""},
      {"http://cam", "@evil/x", Fault::kNone, "http://cam/@evil/x"},
      {"http://cam", "x\r\nHost: evil", Fault::kRefused, "http://cam/x\r\nHost: evil"},
  };
  for (const Case& c : cases) {
    const DeviceUrl url = DeviceUrlFor(c.base, c.target);
    EXPECT_EQ(url.fault, c.fault) << c.base << " + " << c.target;
    if (c.fault == Fault::kNone) {
      // The url column counts only in rows without a fault.
      EXPECT_EQ(url.url, c.url);
    }
    // Comparing two booleans checks both directions: kRefused must come with a detail, and every
    // other result without one.
    EXPECT_EQ(url.detail.empty(), c.fault != Fault::kRefused) << c.target;
  }
}

TEST(ResolveDotSegmentsTest, ResolvesOnlyThePathAndKeepsPlainTargetsAsTheyAre) {
  struct Case {
    const char* target;
    // An empty string is a valid result, unlike nullopt: "a/.." steps back to the start and gives
    // "", while the second ".." of "a/../.." would climb above it.
    std::optional<std::string> resolved;
  } cases[] = {
      {"", ""},
      {"a/b?c=1#d", "a/b?c=1#d"},
      {"a\\b//c", "a\\b//c"},
      {"./a", "a"},
      {"a/.", "a/"},
      {"a/..", ""},
      {"a/%2E/b/%2e%2E/c", "a/c"},
      {"a/b/../../c?x=/../", "c?x=/../"},
      {"..", std::nullopt},
      {"a/../..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDotSegments(c.target), c.resolved) << c.target;
}

}  // namespace
}  // namespace halvern::app
