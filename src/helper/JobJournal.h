#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace lv::helper {

// The helper's downloads and installations while they are queued or running. The agent
// asks for a job's state ("job_state") to tell a job at work from one that is gone, and
// each job is also kept on disk, so that the next helper start can end the jobs a killed
// helper left unfinished: their status becomes final and the volumes they attached go.
class JobJournal {
 public:
  enum class State { Queued, Running, None };
  struct Job {
    std::string id;          // "<helper start>-<number>": unique across helper starts
    std::string statusFile;  // where the job reports
    std::string deployment;  // the application or client it installs, as the agent sent it
    std::vector<std::string> volumes;  // mount points of images it has attached
    std::vector<std::string> images;   // an image it set out to attach, not yet known attached
  };

  explicit JobJournal(std::shared_ptr<const Paths> paths);

  // A new queued job; its id.
  std::string add(const std::string& statusFile, const std::string& deployment);
  void setRunning(const std::string& id);
  void finish(const std::string& id);
  // An image the job is about to attach; the volume it attached, or detached again.
  void imageAttaching(const std::string& id, const std::string& image);
  void volumeAttached(const std::string& id, const std::string& mountPoint);
  void volumeDetached(const std::string& id, const std::string& mountPoint);

  // The state of the newest job reporting into `statusFile`.
  State stateOf(const std::string& statusFile) const;
  static const char* name(State state);

  // Jobs a previous helper left on disk, forgotten as they are returned. Run at start,
  // before any job of this helper exists.
  std::vector<Job> takePredecessorsJobs();

 private:
  struct Entry {
    Job job;
    State state = State::Queued;
    std::uint64_t order = 0;
  };
  std::optional<std::filesystem::path> folder() const;
  void save(const Job& job) const;
  void forget(const std::string& id) const;

  std::shared_ptr<const Paths> paths_;
  std::string start_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> jobs_;
  std::uint64_t next_ = 0;
};

}  // namespace lv::helper
