#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Paths.h"

namespace lv::helper {

// Moves a download of the agent's user out of that user's Downloads folder into the
// machine's "/Library/Application Support", for the installation that follows.
//
// The source must be a plain file name directly in the Downloads folder of the sending
// user (the account of the connecting process; on a test root the console user stands in
// for it), that folder and the file both belonging to that user. The file is opened
// without following links and copied into a new file of root's that replaces whatever
// stood at the destination (a folder there stays, and the move fails), so nothing the user
// changes afterwards reaches the installed copy; then the source is removed.
class DownloadMover {
 public:
  // Why the helper will not move this; nothing when it moved it.
  static std::optional<std::string> move(const Paths& paths, uid_t sender, const std::string& source);
};

}  // namespace lv::helper
