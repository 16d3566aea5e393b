// measure.cc -- samples of a figure and their percentiles.
#include "bench/bots/measure.h"

#include <algorithm>
#include <cstdio>

namespace pilo::bench {

void Samples::merge(const Samples &other) {
  v_.insert(v_.end(), other.v_.begin(), other.v_.end());
  // Two sorted runs end to end are not one sorted run.
  sorted_ = false;
}

void Samples::sort() {
  // Sorts only after an add() or merge(), so summary()'s three figures share one sort.
  if (!sorted_) std::sort(v_.begin(), v_.end());
  sorted_ = true;
}

double Samples::quantile(double q) {
  if (v_.empty()) return 0;
  sort();
  // Rounds down: of 4 samples, q 0.5 takes index 2, the upper middle one; q 1 gives 4, capped to
  // 3.
  return v_[std::min(v_.size() - 1, static_cast<size_t>(q * static_cast<double>(v_.size())))];
}

double Samples::max() {
  if (v_.empty()) return 0;
  sort();
  return v_.back();
}

size_t Samples::above(double v) const {
  // A full count needs no order, so this stays const.
  return static_cast<size_t>(std::count_if(v_.begin(), v_.end(), [v](double x) { return x > v; }));
}

std::string Samples::summary(const char *unit) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "median %.2f %s, p99 %.2f %s, max %.2f %s", quantile(0.5), unit,
                quantile(0.99), unit, max(), unit);
  return buf;
}

}  // namespace pilo::bench
