#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lv::test {

// A hubsim server of its own for one test: started on a free loopback port with a fresh
// state folder, stopped (SIGTERM) when the object goes away.
class Hubsim {
 public:
  // The state folder lives in `stateDir`; it is created when missing.
  Hubsim(std::filesystem::path stateDir, bool https, std::vector<std::string> institutions = {"demo-university"});
  ~Hubsim();
  Hubsim(const Hubsim&) = delete;
  Hubsim& operator=(const Hubsim&) = delete;

  const std::string& url() const { return url_; }  // "http(s)://127.0.0.1:<port>", no trailing "/"
  std::filesystem::path caFile() const { return stateDir_ / "tls" / "ca.pem"; }
  const std::filesystem::path& stateDir() const { return stateDir_; }

  // Runs "hubsim <args> --state <dir>" and returns its standard output; fails the test on
  // a non-zero exit.
  std::string cli(std::vector<std::string> args) const;
  // "hubsim fault set <endpoint> k=v..." / "hubsim fault clear".
  void fault(const std::string& endpoint, const std::vector<std::string>& settings) const;
  void clearFaults() const;
  // Every request received so far (see hubsim's Recorder for the members).
  nlohmann::json requests() const;
  nlohmann::json requestsTo(const std::string& endpoint) const;
  // The current Hub URL and key records of an institution.
  nlohmann::json institution(const std::string& id) const;

 private:
  std::filesystem::path stateDir_;
  std::string url_;
  pid_t pid_ = -1;
};

}  // namespace lv::test
