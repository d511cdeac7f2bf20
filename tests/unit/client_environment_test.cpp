// The variables a client of the root helper may carry, as judged by both sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ClientEnvironment.h"
#include "platform/SanitizerBuild.h"

namespace {

using lv::kSanitizerBuild;
using lv::VariableVerdict;

// judgeEntry sorts a "NAME=value" entry into Allowed, Foreign or TestRootOnly, going by the name
// and, for some names, by the value. QT_QPA_PLATFORM passes with a plain platform name, even with
// ":options", but is Foreign when the value is a path. An empty value, a missing "=", an empty
// name and names merely close to listed ones, like LC_ALLX, are all Foreign. ASAN_OPTIONS is
// Allowed only when kSanitizerBuild is true.
TEST(ClientEnvironment, EntriesAreJudgedByNameAndByWhatTheyName) {
  struct Case {
    const char* entry;
    VariableVerdict verdict;
  } cases[] = {
      {"DISPLAY=:0", VariableVerdict::Allowed},
      {"WAYLAND_DISPLAY=wayland-0", VariableVerdict::Allowed},
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", VariableVerdict::Allowed},
      {"XDG_RUNTIME_DIR=/run/user/1000", VariableVerdict::Allowed},
      {"HOME=/home/ada", VariableVerdict::Allowed},
      {"PATH=/usr/bin:/bin", VariableVerdict::Allowed},
      {"LANG=de_CH.UTF-8", VariableVerdict::Allowed},
      {"LC_MESSAGES=C", VariableVerdict::Allowed},
      {"TZ=Europe/Zurich", VariableVerdict::Allowed},
      {"https_proxy=http://proxy:3128", VariableVerdict::Allowed},
      {"NO_PROXY=localhost", VariableVerdict::Allowed},
      {"QT_QPA_PLATFORM=offscreen", VariableVerdict::Allowed},
      {"QT_QPA_PLATFORM=xcb:nograb", VariableVerdict::Allowed},
      {"EMPTY=", VariableVerdict::Foreign},
      // a plugin "by name" given as a path is code of the user's choosing
      {"QT_QPA_PLATFORM=/home/ada/libmine.so", VariableVerdict::Foreign},
      {"QT_STYLE_OVERRIDE=../../home/ada/style", VariableVerdict::Foreign},
      {"OPENSSL_CONF=/home/ada/openssl.cnf", VariableVerdict::Foreign},
      {"OPENSSL_MODULES=/home/ada", VariableVerdict::Foreign},
      {"QT_PLUGIN_PATH=/home/ada", VariableVerdict::Foreign},
      {"QT_QPA_PLATFORM_PLUGIN_PATH=/home/ada", VariableVerdict::Foreign},
      {"GTK_MODULES=mine", VariableVerdict::Foreign},
      {"GIO_EXTRA_MODULES=/home/ada", VariableVerdict::Foreign},
      {"LIBGL_DRIVERS_PATH=/home/ada", VariableVerdict::Foreign},
      {"LD_PRELOAD=libm.so.6", VariableVerdict::Foreign},
      {"GCONV_PATH=/home/ada", VariableVerdict::Foreign},
      {"XDG_CONFIG_DIRS=/home/ada", VariableVerdict::Foreign},
      {"LC_ALLX=C", VariableVerdict::Foreign},
      {"PATH", VariableVerdict::Foreign},  // no "="
      {"=x", VariableVerdict::Foreign},
      {"LUMIVANE_ROOT=/tmp/r", VariableVerdict::TestRootOnly},
      {"LUMIVANE_DEFAULTS_TOOL=/home/ada/x", VariableVerdict::TestRootOnly},
      {"ASAN_OPTIONS=detect_leaks=0", kSanitizerBuild ? VariableVerdict::Allowed : VariableVerdict::TestRootOnly},
  };
  // Streams the entry so a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(lv::judgeEntry(c.entry), c.verdict) << c.entry;
}

// clientServesTestRoot is true when the root comes from "--root X", "--root=X" or the
// LUMIVANE_ROOT setting and names a directory other than "/". "/" and "//" do not count, nor an
// empty setting, nor a trailing "--root" with no value.
TEST(ClientEnvironment, TestRootComesFromTheRootOptionOrSetting) {
  struct Case {
    std::vector<std::string> args;
    const char* rootSetting;  // nullptr: unset
    // The expected verdict for this combination of arguments and setting.
    bool testRoot;
  } cases[] = {
      {{"lvctl", "helper", "send", "{}"}, nullptr, false},
      {{"Lumivane", "--root", "/tmp/r"}, nullptr, true},
      {{"Lumivane", "--root=/tmp/r", "--headless"}, nullptr, true},
      {{"Lumivane", "--root", "/"}, nullptr, false},
      {{"Lumivane", "--root=//"}, nullptr, false},
      {{"Lumivane", "--root"}, nullptr, false},
      {{"lvctl"}, "/tmp/r", true},
      {{"lvctl"}, "/", false},
      {{"lvctl"}, "", false},
  };
  for (const auto& c : cases) {
    // Set or unset on every case, so one case's setting never leaks into the next.
    if (c.rootSetting) {
      ::setenv("LUMIVANE_ROOT", c.rootSetting, 1);
    } else {
      ::unsetenv("LUMIVANE_ROOT");
    }
    std::vector<char*> argv;
    // The pointers refer to the strings inside c.args, which stay alive for the call; const_cast
    // only meets the char** parameter.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(lv::clientServesTestRoot(static_cast<int>(argv.size()), argv.data()), c.testRoot)
        << c.args.back() << " " << (c.rootSetting ? c.rootSetting : "(unset)");
  }
  ::unsetenv("LUMIVANE_ROOT");
}

}  // namespace
