// What packing tells about how far it has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "packen/packen.hpp"
#include "support/dateien.hpp"
#include "support/temp_dir.hpp"

namespace dervo::packen {
namespace {

// Every entry and every content byte is counted, the first report comes with the first entry, the last one
// at the end, and no count ever goes back: with the small files read ahead by other threads too.
TEST(PackFortschritt, TheLastReportCountsEveryEntryAndContentByte) {
  testhilfe::TempDir d;
  const std::int64_t gross = 3 * (1 << 20) + 5;
  testhilfe::SchreibeDatei(d / "o/a.bin", testhilfe::Zufallsbytes(gross, 2));
  testhilfe::SchreibeDatei(d / "o/leer", "");
  testhilfe::SchreibeDatei(d / "o/sub/c.txt", "hallo");
  std::filesystem::create_symlink("a.bin", d / "o/verweis");
  for (unsigned vorleser : {0u, 2u}) {
    SCOPED_TRACE(vorleser);
    std::vector<std::pair<std::int64_t, std::int64_t>> berichte;
    PackOptionen o;
    o.VorleseFaeden = vorleser;
    o.Fortschritt = [&](std::int64_t bytes, std::int64_t eintraege) {
      berichte.emplace_back(bytes, eintraege);
    };
    auto a = packeVerzeichnis(d / "o", d / "archive", o);
    ASSERT_TRUE(a) << a.error().Text();
    ASSERT_GE(berichte.size(), 2u);
    EXPECT_EQ(berichte.front(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    // o/, a.bin, leer, sub/, sub/c.txt, verweis
    EXPECT_EQ(berichte.back(), (std::pair<std::int64_t, std::int64_t>{gross + 5, 6}));
    EXPECT_TRUE(std::ranges::is_sorted(berichte, {}, &std::pair<std::int64_t, std::int64_t>::first));
    EXPECT_TRUE(std::ranges::is_sorted(berichte, {}, &std::pair<std::int64_t, std::int64_t>::second));
  }
}

}  // namespace
}  // namespace dervo::packen
