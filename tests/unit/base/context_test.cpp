#include "base/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace dervo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellingAParentEndsItsChildrenButNotTheOtherWayRound) {
  Context eltern = Context::Background().MitAbbruch();
  Context kind = eltern.MitAbbruch();
  Context enkel = kind.MitAbbruch();
  kind.Abbrechen();
  EXPECT_TRUE(kind.Beendet());
  EXPECT_TRUE(enkel.Beendet());
  EXPECT_FALSE(eltern.Beendet());
  Context zweites = eltern.MitAbbruch();
  eltern.Abbrechen();
  EXPECT_TRUE(zweites.Beendet());
  ASSERT_TRUE(zweites.Grund());
  EXPECT_TRUE(zweites.Grund()->Is(ErrAbgebrochen));
  EXPECT_FALSE(Context::Background().Beendet());
}

TEST(Context, WaitEndsEarlyWhenCancelledFromAnotherThread) {
  Context ctx = Context::Background().MitAbbruch();
  std::jthread abbrecher([ctx] { ctx.Abbrechen(); });
  EXPECT_FALSE(ctx.Warte(1h));  // would hang the test if the cancellation were not seen
}

TEST(Context, DeadlineEndsWaitAndReportsItsReason) {
  Context ctx = Context::Background().MitFrist(Context::Uhr::now() + 20ms);
  EXPECT_FALSE(ctx.Warte(1h));
  ASSERT_TRUE(ctx.Grund());
  EXPECT_TRUE(ctx.Grund()->Is(ErrFristAbgelaufen));
  EXPECT_TRUE(Context::Background().Warte(1ms));
}

}  // namespace
}  // namespace dervo
