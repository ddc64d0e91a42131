#ifndef PEXU_TESTS_SIM_FIXTURE_H_
#define PEXU_TESTS_SIM_FIXTURE_H_

// A test with its own simulated device on its own loopback address.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/harness.h"

namespace pexu::test {

using Args = std::vector<std::string>;

class SimTest : public testing::Test {
 protected:
  /// Starts a simulator on this test's address with the given options.
  void StartSim(sim::SimOptions options = {}) {
    options.listen = address_;
    sim_ = std::make_unique<sim::Simulator>(options);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }

  /// Runs pexu-remote against this test's address, `env` added to its
  /// environment.
  ProcessResult Run(Args args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"-a", address_});
    return RunRemote(args, env);
  }

  /// The codes of every request the simulator deciphered, in order.
  std::vector<CommandCode> Codes() const {
    std::vector<CommandCode> codes;
    for (const auto& request : sim_->Requests()) codes.push_back(request.code);
    return codes;
  }

  /// Waits, at most two seconds, until the simulator has deciphered `count`
  /// requests: a run may end before the device has read its last request.
  void WaitForRequests(size_t count) const {
    for (int i = 0; i < 200 && sim_->Requests().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  /// Waits, at most two seconds, until the simulator has accepted `count`
  /// connections: a run may end before the device took its connection.
  void WaitForConnections(size_t count) const {
    for (int i = 0; i < 200 && sim_->ConnectionCount() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  /// The verbose lines that open every run against this test's device.
  std::string VerboseHead(const std::string& key_mask = "****-****-****-****") const {
    return "connect to PEXU: address " + address_ + ", port 2000, key " + key_mask +
           "\nconnecting...\nconnection established\n"
           "execute command 'get_version'\ninterface_version: 2\n";
  }

  std::string address_ = TestAddress();
  std::unique_ptr<sim::Simulator> sim_;
};

}  // namespace pexu::test

#endif  // PEXU_TESTS_SIM_FIXTURE_H_
