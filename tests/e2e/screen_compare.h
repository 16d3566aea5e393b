// screen_compare.h -- two screens compared as a caller sees them.
#ifndef PILO_TESTS_E2E_SCREEN_COMPARE_H
#define PILO_TESTS_E2E_SCREEN_COMPARE_H

#include <string>
#include <vector>

#include "platform/testhost/screen.h"

namespace pilo::e2e {

// The cells where two screens differ: the character everywhere, the
// colours of every character that is not blank, the background of blanks
// too.  "" when they show the same.
// Either side is a test::Screen or a ScreenShot.
template <class A, class B>
std::string differences(const A &want, const B &got) {
  std::string out;
  int n = 0;
  for (int r = 1; r <= want.rows(); ++r)
    for (int c = 1; c <= want.cols(); ++c) {
      const test::Cell a = want.cell(r, c), b = got.cell(r, c);
      const bool differ = a.ch != b.ch || a.bg != b.bg || (a.ch != ' ' && a.fg != b.fg);
      if (differ && ++n <= 3) out += "(" + std::to_string(r) + "," + std::to_string(c) + ") ";
    }
  return n == 0 ? "" : std::to_string(n) + " cells differ, first " + out;
}

// What a screen showed at one moment, cell for cell.
class ScreenShot {
 public:
  explicit ScreenShot(const test::Screen &s) : rows_(s.rows()), cols_(s.cols()), text_(s.dump()) {
    for (int r = 1; r <= rows_; ++r)
      for (int c = 1; c <= cols_; ++c) cells_.push_back(s.cell(r, c));
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  test::Cell cell(int r, int c) const {
    return cells_[static_cast<size_t>((r - 1) * cols_ + c - 1)];
  }
  const std::string &dump() const { return text_; }

 private:
  int rows_, cols_;
  std::vector<test::Cell> cells_;
  std::string text_;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_SCREEN_COMPARE_H
