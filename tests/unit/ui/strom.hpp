// Helpers of the display tests: a clock the test moves, and a stream that a display's timer thread may
// write to while the test waits for a text to appear on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "ui/tempo.hpp"

namespace dervo::testhilfe {

// Read by a display's timer thread while the test moves it.
class StellUhr {
 public:
  [[nodiscard]] ui::UhrFunc Func() {
    return [this] { return ui::Moment(ui::Moment::duration(jetzt_.load())); };
  }
  void Vor(std::chrono::milliseconds dauer) {
    jetzt_ += std::chrono::duration_cast<ui::Moment::duration>(dauer).count();
  }

 private:
  std::atomic<ui::Moment::rep> jetzt_{0};
};

class BeobachteterStrom {
 public:
  BeobachteterStrom() : strom_(&puffer_) {}
  [[nodiscard]] std::ostream& Strom() { return strom_; }
  [[nodiscard]] std::string Text() { return puffer_.Text(); }
  // Waits until the output holds `text`; false when a minute passes without it (the test then fails).
  [[nodiscard]] bool WarteAuf(std::string_view text) { return puffer_.WarteAuf(text); }

 private:
  class Puffer : public std::streambuf {
   public:
    std::string Text() {
      std::lock_guard sperre(mu_);
      return text_;
    }
    bool WarteAuf(std::string_view gesucht) {
      std::unique_lock sperre(mu_);
      return neu_.wait_for(sperre, std::chrono::minutes(1),
                           [&] { return text_.find(gesucht) != std::string::npos; });
    }

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        char z = traits_type::to_char_type(c);
        xsputn(&z, 1);
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      {
        std::lock_guard sperre(mu_);
        text_.append(s, static_cast<std::size_t>(n));
      }
      neu_.notify_all();
      return n;
    }

   private:
    std::mutex mu_;
    std::condition_variable neu_;
    std::string text_;
  };

  Puffer puffer_;
  std::ostream strom_;
};

}  // namespace dervo::testhilfe
