#include "support/TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lv::test {

TempRoot::TempRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lvroot-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempRoot::operator/(std::string_view absolute) const {
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return path_ / std::filesystem::path(absolute);
}

std::filesystem::path TempRoot::write(std::string_view absolute, const std::string& contents) const {
  auto p = *this / absolute;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
  return p;
}

std::string TempRoot::read(std::string_view absolute) const {
  std::ifstream in(*this / absolute, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path builtProgram(const std::string& relative) {
  return std::filesystem::path(LV_BUILD_DIR) / relative;
}

}  // namespace lv::test
