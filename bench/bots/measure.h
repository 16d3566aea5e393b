// measure.h -- the figures of the load benchmarks: samples of one figure
// (latencies, login times) and their percentiles, and the small helpers
// of the reports.
#ifndef PILO_BENCH_BOTS_MEASURE_H
#define PILO_BENCH_BOTS_MEASURE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pilo::bench {

// Values of one figure (latencies, login times), for percentiles.
class Samples {
 public:
  void add(double v) {
    v_.push_back(v);
    sorted_ = false;
  }
  void merge(const Samples &other);
  size_t size() const { return v_.size(); }
  // The value below which the fraction q of the samples lie (0 when there
  // are none); quantile(0.5) is the median.
  double quantile(double q);
  double max();
  // How many samples are above v.
  size_t above(double v) const;
  // "median 1.23, p99 4.56, max 7.89" (with the unit after each figure).
  std::string summary(const char *unit);

 private:
  void sort();
  std::vector<double> v_;
  bool sorted_ = true;
};

// A report's word for a goal: "met", or "MISSED".
inline const char *verdict(bool met) { return met ? "met" : "MISSED"; }

// KiB (as /proc tells memory) in MiB.
inline double mib(long kib) { return static_cast<double>(kib) / 1024; }

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_MEASURE_H
