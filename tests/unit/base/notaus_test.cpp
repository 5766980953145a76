// What a signal removes: files in the making until the run switches to the soft end, and nothing that was
// handed over. Each case runs in a child process, since the switch cannot be undone.
#include "base/notaus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/notaus_kind.hpp"
#include "support/temp_dir.hpp"

namespace dervo {
namespace {

using testhilfe::SignalImKind;

class NotausTest : public ::testing::Test {
 protected:
  std::string datei(const std::string& name) {
    const std::string pfad = ordner_ / name;
    std::ofstream(pfad) << name;
    return pfad;
  }
  bool da(const std::string& pfad) { return std::filesystem::exists(pfad); }
  testhilfe::TempDir ordner_;
};

TEST_F(NotausTest, BeforeTheHandOverASignalRemovesEveryMarkedFile) {
  const std::string a = datei("a"), b = datei("b"), frei = datei("frei");
  NotausMarke ma(a), mb(b);
  {
    NotausMarke weg(frei);  // let go before the signal: stays
  }
  EXPECT_FALSE(SignalImKind());
  EXPECT_FALSE(da(a));
  EXPECT_FALSE(da(b));
  EXPECT_TRUE(da(frei));
}

TEST_F(NotausTest, AfterTheHandOverTheFirstSignalOnlyCancelsAndASecondSparesWhatWasHandedOver) {
  const std::string uebergeben = datei("archiv"), inArbeit = datei("temp");
  NotausMarke archiv(uebergeben), temp(inArbeit);
  EXPECT_TRUE(SignalImKind([&] {
    NotausMarke* m[] = {&archiv};
    NotausUebergib(m);
  }));
  EXPECT_TRUE(da(uebergeben));
  EXPECT_TRUE(da(inArbeit));

  EXPECT_FALSE(SignalImKind(
      [&] {
        NotausMarke* m[] = {&archiv};
        NotausUebergib(m);
      },
      2));
  EXPECT_TRUE(da(uebergeben));
  EXPECT_FALSE(da(inArbeit));
}

}  // namespace
}  // namespace dervo
