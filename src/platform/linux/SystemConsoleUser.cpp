/*
 * Finds the short name of the console user. LUMIVANE_CONSOLE_USER wins when it is set and
 * non-empty. Otherwise systemd gives the uid of seat0's active session, and the password database
 * gives the name. Without systemd, only the variable can give a name.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/ConsoleUser.h"

#if defined(LV_HAVE_SYSTEMD)
#include <systemd/sd-login.h>
#endif

namespace lv {
namespace {

std::optional<std::string> userName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it is doubled and the lookup retried. Any other
  // failure, or no entry, leaves found null.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return std::nullopt;
  return std::string(found->pw_name);
}

#if defined(LV_HAVE_SYSTEMD)
std::optional<uid_t> activeSeatUser() {
  char* session = nullptr;
  uid_t uid = 0;
  const int rc = ::sd_seat_get_active("seat0", &session, &uid);
  std::free(session);
  if (rc < 0) return std::nullopt;
  return uid;
}
#else
std::optional<uid_t> activeSeatUser() { return std::nullopt; }
#endif

}  // namespace

std::optional<std::string> SystemConsoleUser::shortName() const {
  if (const char* fromEnv = std::getenv("LUMIVANE_CONSOLE_USER"); fromEnv != nullptr && *fromEnv != '\0')
    return std::string(fromEnv);
  const auto uid = activeSeatUser();
  if (!uid) return std::nullopt;
  return userName(*uid);
}

}  // namespace lv
