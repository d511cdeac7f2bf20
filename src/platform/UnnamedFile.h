#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace lv {

// A new file that has no name in its folder until it is complete, so a process killed while
// writing it leaves nothing behind. Where the file system cannot hold such a file, it is made
// under a hidden temporary name (`temporaryPrefix` + six random characters) from the start,
// created exclusively; callers remove those at their next start. Put in place, the file
// carries such a name only for the moment between a link and a rename.
class UnnamedFile {
 public:
  // In the folder open as `folder` (kept open by the caller while the file lives).
  static std::optional<UnnamedFile> create(int folder, const std::string& temporaryPrefix, mode_t mode);

  UnnamedFile(UnnamedFile&& other) noexcept;
  UnnamedFile& operator=(UnnamedFile&&) = delete;
  ~UnnamedFile();  // a file never given its name goes

  int fd() const { return fd_; }
  // Gives the complete file `name` in its folder, replacing what is there (never writing
  // through a link at that name). False on failure; the file then keeps no name.
  bool linkAs(const std::string& name);

 private:
  UnnamedFile(int folder, int fd, std::string prefix, std::string temporaryName)
      : folder_(folder), fd_(fd), prefix_(std::move(prefix)), temporaryName_(std::move(temporaryName)) {}

  int folder_;
  int fd_;
  std::string prefix_;
  std::string temporaryName_;  // empty while the file has no name
};

}  // namespace lv
