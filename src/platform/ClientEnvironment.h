#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// The environment a client of the root helper (the agent, lvctl, lumivane-url) may carry.
// The helper refuses a peer whose environment holds any other variable, and each client
// starts itself again with only these before any library reads a configuration file or
// loads a plugin. Nothing here names a path to code or to a configuration that loads
// code: no loader variables (LD_*, GCONV_PATH, ...), no OPENSSL_CONF / OPENSSL_MODULES,
// no QT_PLUGIN_PATH / QT_QPA_PLATFORM_PLUGIN_PATH, no GTK_MODULES / GTK_PATH /
// GIO_EXTRA_MODULES, no LIBGL_DRIVERS_PATH, no XDG_CONFIG_DIRS / XDG_DATA_DIRS (their
// defaults are the system's folders).
//
//   session and display   DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS
//                         XDG_RUNTIME_DIR XDG_SESSION_ID XDG_SESSION_TYPE XDG_SESSION_CLASS
//                         XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP XDG_SEAT XDG_VTNR
//                         DESKTOP_SESSION
//   account               HOME USER LOGNAME SHELL PATH TMPDIR TERM
//   locale and time       LANG LANGUAGE LC_ALL LC_<category> TZ
//   proxies               http_proxy https_proxy all_proxy no_proxy, and in capitals
//   Qt, chosen by name    QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
//   (value without "/")   QT_IM_MODULE XMODIFIERS: a plugin or server is named, found in the
//                         system's own folders
//   Qt scaling            QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
//                         QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI QT_ACCESSIBILITY
//                         QT_LINUX_ACCESSIBILITY_ALWAYS_ON
//   test roots only       LUMIVANE_* (on a real installation settings come from the
//                         root-owned settings file), ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
//                         (also in sanitizer builds, which are never installed)
enum class VariableVerdict {
  Allowed,
  TestRootOnly,  // allowed only while the programs serve a test root
  Foreign,
};
VariableVerdict judgeVariable(std::string_view name, std::string_view value);
// One "NAME=value" entry; an entry without "=" is foreign.
VariableVerdict judgeEntry(std::string_view entry);

// Whether a client was asked to serve a test root: LUMIVANE_ROOT, or the option --root
// (--root DIR, --root=DIR), naming a folder other than "/".
bool clientServesTestRoot(int argc, char** argv);

// First thing in a client's main: when the process was started with any variable that is
// not allowed (judged against the environment the kernel shows for the process, which is
// what the helper reads), `report` gets their names, and the program is executed again
// with the same arguments and only the allowed variables. Returns only when there was
// nothing to drop; a failed exec ends the process with status 1.
void restartWithAllowedEnvironment(int argc, char** argv, bool testRoot,
                                   const std::function<void(const std::vector<std::string>&)>& report);
// A `report` for a program that has no log yet: one line naming the variables on standard
// error, "Starting again without these variables, which a client of root may not carry: ...".
void printDroppedVariables(const std::vector<std::string>& names);

}  // namespace lv
