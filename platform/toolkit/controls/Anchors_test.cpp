#include "platform/toolkit/controls/Anchors.h"

#include <gtest/gtest.h>

namespace halvern::platform {
namespace {

struct AnchorCase {
  TAnchors anchors;
  Bounds expected;  // of {10, 20, 30, 40} when the client grows by 100 x 50
};

class AnchoredBoundsTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchoredBoundsTest, KeepsTheDistanceToEachAnchoredEdge) {
  EXPECT_EQ(AnchoredBounds({10, 20, 30, 40}, GetParam().anchors, {200, 100}, {300, 150}),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Anchors, AnchoredBoundsTest,
                         ::testing::Values(AnchorCase{{akLeft, akTop}, {10, 20, 30, 40}},
                                           AnchorCase{{akLeft, akTop, akRight, akBottom},
                                                      {10, 20, 130, 90}},
                                           AnchorCase{{akRight, akBottom}, {110, 70, 30, 40}},
                                           AnchorCase{{akLeft, akRight}, {10, 20, 130, 40}},
                                           AnchorCase{{}, {10, 20, 30, 40}}));

TEST(AnchoredBoundsTest, ShrinkingNeverMakesANegativeSize) {
  EXPECT_EQ(
      AnchoredBounds({8, 64, 469, 178}, {akLeft, akTop, akRight, akBottom}, {485, 281}, {0, 0}),
      (Bounds{8, 64, 0, 0}));
}

}  // namespace
}  // namespace halvern::platform
