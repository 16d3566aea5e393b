// args.h -- the command line of a load benchmark: its own options, taken
// by name, and the host's options after a lone "--".
#ifndef PILO_BENCH_BOTS_ARGS_H
#define PILO_BENCH_BOTS_ARGS_H

#include <string>
#include <vector>

namespace pilo::bench {

// The command line of a benchmark: "--name value" options and "--name"
// switches, taken by name, and after a lone "--" options for the host
// (pilohost serve's, e.g. -- --hash-threads 4), which come after the
// benchmark's own and win over them.
class Args {
 public:
  Args(int argc, char **argv);
  // The value after --name, or def when it is not given.
  double number(const char *name, double def);
  std::string text(const char *name, const std::string &def);
  bool flag(const char *name);
  // The benchmark's words that no call took, for a usage error; empty
  // when none.
  std::string unknown() const;
  const std::vector<std::string> &host_args() const { return host_; }

 private:
  std::vector<std::string> words_;  // the benchmark's own
  std::vector<bool> taken_;
  std::vector<std::string> host_;   // after "--"
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_ARGS_H
