// greeter_fixture.h -- the real pilohost with the tests' greeter module, a
// temporary data folder and telnet callers, for the end-to-end tests of
// the host itself.
#ifndef PILO_TESTS_E2E_GREETER_FIXTURE_H
#define PILO_TESTS_E2E_GREETER_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/server_process.h"
#include "tests/e2e/telnet_client.h"

namespace pilo::e2e {

inline constexpr const char *kPassword = "sesame42";

class GreeterE2E : public ::testing::Test {
 protected:
  void SetUp() override { data_ = tmp_.path() / "var"; }

  // Starts the host with the greeter and the extra options.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--module", GREETER_DIR};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ServerProcess>(data_, args);
    ASSERT_TRUE(server_->started()) << server_->log();
  }

  std::unique_ptr<TelnetClient> caller(ClientOptions opts = {}) {
    auto c = std::make_unique<TelnetClient>(server_->port(), opts);
    EXPECT_TRUE(c->connected());
    return c;
  }

  static bool at_prompt(TelnetClient &c, std::string_view prompt) { return c.wait_prompt(prompt); }

  // Logs in and waits for the greeter's first prompt.
  static void log_in(TelnetClient &c, const std::string &user, const std::string &pw = kPassword) {
    ASSERT_TRUE(c.wait_prompt("User-ID: ")) << c.screen().dump();
    c.line(user);
    ASSERT_TRUE(c.wait_prompt("Password: ")) << c.screen().dump();
    c.line(pw);
    ASSERT_TRUE(c.pass_terminal_prompt()) << c.screen().dump();
    ASSERT_TRUE(c.wait_text("Greeter here.  Your name?")) << c.screen().dump();
  }

  // Waits until the file holds the text.
  static bool wait_file(const std::filesystem::path &p, std::string_view text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (read_file(p).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempFolder tmp_;
  std::filesystem::path data_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_GREETER_FIXTURE_H
