// A fresh folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace dervo::testhilfe {

class TempDir {
 public:
  TempDir() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "dervo-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates a folder with a unique name; on failure
    // pfad_ is left empty.
    pfad_ = mkdtemp(vorlage.data()) ? vorlage : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(pfad_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Pfad() const { return pfad_; }
  [[nodiscard]] std::string operator/(const std::string& teil) const { return pfad_ + "/" + teil; }

 private:
  std::string pfad_;
};

}  // namespace dervo::testhilfe
