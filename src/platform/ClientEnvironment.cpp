/*
 * Sorts environment variables into allowed, allowed only for test roots, and foreign, going by
 * name and, for a few names, by value. It also tells whether a client was asked to serve a test
 * root. judgeEntry splits a "NAME=value" string and passes both halves to judgeVariable, which
 * checks the name lists in a fixed order. printDroppedVariables writes the removed names as one
 * line on standard error.
 */
#include "platform/ClientEnvironment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/SanitizerBuild.h"

namespace lv {
namespace {

// The five chosen-by-name variables appear here too, but judgeVariable checks kChosenByName first,
// so this list never decides for them.
constexpr std::array<std::string_view, 44> kAllowed = {
    // session and display
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_SESSION_ID",
    "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "XDG_SEAT", "XDG_VTNR",
    "DESKTOP_SESSION",
    // account
    "HOME", "USER", "LOGNAME", "SHELL", "PATH", "TMPDIR", "TERM",
    // locale and time (LC_<category> below)
    "LANG", "LANGUAGE", "TZ",
    // proxies
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
    // Qt scaling and accessibility
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_FONT_DPI", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
    // chosen by name (checked below)
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "XMODIFIERS",
    // the locale as a whole
    "LC_ALL"};

constexpr std::array<std::string_view, 5> kChosenByName = {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                                                           "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "XMODIFIERS"};

constexpr std::array<std::string_view, 12> kLocaleCategories = {
    "LC_CTYPE", "LC_NUMERIC",   "LC_TIME",   "LC_COLLATE",     "LC_MONETARY", "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",      "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// These options are allowed outright in sanitizer builds and only for test roots otherwise.
constexpr std::array<std::string_view, 3> kSanitizerOptions = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

bool among(auto const& list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }

}  // namespace

VariableVerdict judgeVariable(std::string_view name, std::string_view value) {
  // A value with a slash names a path, so QT_QPA_PLATFORM=xcb is allowed while
  // QT_QPA_PLATFORM=/tmp/x is foreign.
  if (among(kChosenByName, name)) return value.find('/') == std::string_view::npos ? VariableVerdict::Allowed
                                                                                   : VariableVerdict::Foreign;
  if (among(kAllowed, name) || among(kLocaleCategories, name)) return VariableVerdict::Allowed;
  if (among(kSanitizerOptions, name)) return kSanitizerBuild ? VariableVerdict::Allowed : VariableVerdict::TestRootOnly;
  // Any other variable with the program's own prefix is accepted only for a test root.
  if (name.starts_with("LUMIVANE_")) return VariableVerdict::TestRootOnly;
  return VariableVerdict::Foreign;
}

VariableVerdict judgeEntry(std::string_view entry) {
  const auto equals = entry.find('=');
  // An entry with no "=", or one starting with "=", has no name and is foreign. "A=" gives the
  // name "A" with an empty value.
  if (equals == std::string_view::npos || equals == 0) return VariableVerdict::Foreign;
  return judgeVariable(entry.substr(0, equals), entry.substr(equals + 1));
}

bool clientServesTestRoot(int argc, char** argv) {
  // A root counts only if it is non-empty and holds some character other than "/", so "", "/" and
  // "//" all mean the real root.
  auto testRoot = [](std::string_view root) { return !root.empty() && root.find_first_not_of('/') != std::string_view::npos; };
  if (const char* root = std::getenv("LUMIVANE_ROOT"); root != nullptr && testRoot(root)) return true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // When "--root" is the last argument it has no value and is skipped, and the remaining
    // arguments are still checked.
    if (arg == "--root" && i + 1 < argc && testRoot(argv[i + 1])) return true;
    // 7 is the length of "--root=", so "--root=/tmp/t" yields "/tmp/t".
    if (arg.starts_with("--root=") && testRoot(arg.substr(7))) return true;
  }
  return false;
}

void printDroppedVariables(const std::vector<std::string>& names) {
  std::string list;
  // Puts ", " between names, so {"A", "B"} gives "A, B"; an empty list prints the message with
  // nothing after the colon.
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "Starting again without these variables, which a client of root may not carry: %s\n",
               list.c_str());
  std::fflush(stderr);
}

}  // namespace lv
