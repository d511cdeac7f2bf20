#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// The handing side of the URL delivery, kept free of the user database and the session
// manager: the scheme handler runs it for every portal click and links nothing else.

// The socket's name inside the folder the agent listens in.
inline constexpr const char* kAgentSocketName = "agent.sock";
// The fallback folder of a uid without a usable folder of its user: <root>/tmp/<this>.
std::string agentUidFolderName(uid_t uid);

// Where an agent of `root` run by `uid` may listen, most likely first: the user's own
// temporary folder <root>/tmp/lumivane-<userName>, its stand-in in the runtime folder
// <root>/run/user/<uid>/lumivane, then the uid's <root>/tmp/lumivane-uid<uid>. A folder counts only
// when it is a real folder of `uid` closed to everybody else; nothing is created.
std::vector<std::filesystem::path> agentUrlSocketCandidates(const std::filesystem::path& root,
                                                            const std::optional<std::string>& userName, uid_t uid);

// Hands a URL to the agent listening on `socketPath`. False when none answers.
bool handOffUrl(const std::filesystem::path& socketPath, const std::string& url);

}  // namespace lv
