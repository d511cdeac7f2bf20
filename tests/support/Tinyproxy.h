#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lv::test {

// A real HTTP proxy (Debian's tinyproxy) of one test on a free loopback port, stopped when
// the object goes away. With a user and password it asks for them (Basic).
class Tinyproxy {
 public:
  static bool available();  // the program is installed
  Tinyproxy(std::filesystem::path dir, const std::string& user = "", const std::string& password = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // "http://127.0.0.1:<port>", with the credentials when it asks for them.
  std::string url() const;
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;  // the requests it carried

 private:
  std::filesystem::path dir_;
  std::string user_, password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace lv::test
