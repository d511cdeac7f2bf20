/*
 * Keeps the helper's jobs in a map and mirrors each one as a JSON file in a folder only the
 * helper's user may own. add builds an id from a random per-start prefix plus a counter and saves
 * the job. The attach and detach calls update the entry and rewrite its file, and finish removes
 * both. takePredecessorsJobs reads and deletes the files found at start. It returns only records
 * with a usable id and status file. Every mutator holds mutex_ while it saves or forgets.
 */
#include "helper/JobJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"
#include "platform/AtomicFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

constexpr char kJobsFolder[] = "/var/root/Library/Caches/com.lv.uk.VaneHelper/Jobs";
constexpr char kSuffix[] = ".job";
constexpr std::uintmax_t kMaxJobFile = 64 * 1024;

// Two random_device draws in hex: for example 0x1a2b and 0x3c4d give "1a2b3c4d".
std::string randomStart() {
  std::random_device random;
  std::ostringstream text;
  text << std::hex << random() << random();
  return text.str();
}

// Accepts the shape add produces, such as "1a2b3c4d-0": lowercase hex, '-' and decimal digits. An
// id containing '/' or '.' is rejected.
bool safeId(const std::string& id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

}  // namespace

JobJournal::JobJournal(std::shared_ptr<const Paths> paths) : paths_(std::move(paths)), start_(randomStart()) {}

std::optional<fs::path> JobJournal::folder() const {
  const fs::path path = paths_->resolve(kJobsFolder);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // mkdir rather than create_directories, so that a newly made folder gets 0700, less any umask
  // bits. A folder that already exists is accepted and then checked.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st{};
  // lstat does not follow links. So a symlink in place of the folder, or a folder owned by another
  // user, turns every save, forget and read into a no-op.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    LV_LOG_ERROR("The helper's job folder {} is not a folder of the helper's own.", path.string());
    return std::nullopt;
  }
  return path;
}

void JobJournal::save(const Job& job) const {
  const auto dir = folder();
  if (!dir) return;
  const nlohmann::json record = {
      {"job", job.id}, {"statusFile", job.statusFile}, {"deployment", job.deployment}, {"volumes", job.volumes}, {"images", job.images}};
  // A failed save is only logged. The in-memory entry remains, so the job runs without a record on
  // disk.
  if (!replaceFileAtomically(*dir / (job.id + kSuffix), record.dump(), 0600))
    LV_LOG_ERROR("Cannot record the helper job {}.", job.id);
}

void JobJournal::forget(const std::string& id) const {
  const auto dir = folder();
  std::error_code ec;
  if (dir) fs::remove(*dir / (id + kSuffix), ec);
}

std::string JobJournal::add(const std::string& statusFile, const std::string& deployment) {
  std::lock_guard lock(mutex_);
  const std::uint64_t order = next_++;
  // stateOf finds the newest job by order, not by map order, because the string "x-10" sorts
  // before "x-9".
  Entry entry{{start_ + "-" + std::to_string(order), statusFile, deployment, {}, {}}, State::Queued, order};
  save(entry.job);
  const std::string id = entry.job.id;
  jobs_.emplace(id, std::move(entry));
  return id;
}

void JobJournal::setRunning(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second.state = State::Running;
}

void JobJournal::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(id);
  forget(id);
}

void JobJournal::imageAttaching(const std::string& id, const std::string& image) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  // Replaces rather than appends, so only the image now being attached is recorded. volumeAttached
  // clears it once the mount point is known.
  it->second.job.images = {image};
  save(it->second.job);
}

void JobJournal::volumeAttached(const std::string& id, const std::string& mountPoint) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  it->second.job.volumes.push_back(mountPoint);
  it->second.job.images.clear();
  save(it->second.job);
}

void JobJournal::volumeDetached(const std::string& id, const std::string& mountPoint) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  auto& volumes = it->second.job.volumes;
  // Removes every equal entry. An unknown mount point leaves the list unchanged, but the file is
  // still rewritten.
  std::erase(volumes, mountPoint);
  save(it->second.job);
}

JobJournal::State JobJournal::stateOf(const std::string& statusFile) const {
  std::lock_guard lock(mutex_);
  const Entry* newest = nullptr;
  for (const auto& [id, entry] : jobs_) {
    if (entry.job.statusFile == statusFile && (newest == nullptr || entry.order > newest->order)) newest = &entry;
  }
  // If jobs 3 (Running) and 5 (Queued) both report into one file, the result is Queued. A finished
  // job and an unknown job both give None.
  return newest == nullptr ? State::None : newest->state;
}

const char* JobJournal::name(State state) {
  switch (state) {
    case State::Queued:
      return "queued";
    case State::Running:
      return "running";
    case State::None:
      break;
  }
  return "none";
}

std::vector<JobJournal::Job> JobJournal::takePredecessorsJobs() {
  std::vector<Job> left;
  const auto dir = folder();
  if (!dir) return left;
  std::error_code ec;
  // A directory error ends the scan without throwing, and the jobs read so far are still returned.
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    std::error_code statError;
    // Anything other than a regular, non-symlink .job file of at most 64 KiB is deleted unread.
    if (!it->is_regular_file(statError) || it->is_symlink(statError) || path.extension() != kSuffix ||
        fs::file_size(path, statError) > kMaxJobFile) {
      fs::remove(path, statError);
      continue;
    }
    std::ifstream in(path);
    const auto record = nlohmann::json::parse(in, nullptr, false);
    // The file is removed right after parsing, whether or not the parse succeeds, so a bad record
    // is never read again.
    fs::remove(path, statError);
    if (!record.is_object()) continue;
    Job job{json::stringMember(record, "job").value_or(""), json::stringMember(record, "statusFile").value_or(""),
            json::stringMember(record, "deployment").value_or(""), {}, {}};
    // A missing volumes or images key, or a non-string item in either, is skipped. The deployment
    // may be empty.
    if (!safeId(job.id) || job.statusFile.empty()) continue;
    auto strings = [&record](const char* key, std::vector<std::string>& into) {
      if (auto list = record.find(key); list != record.end() && list->is_array()) {
        for (const auto& item : *list)
          if (item.is_string()) into.push_back(item.get<std::string>());
      }
    };
    strings("volumes", job.volumes);
    strings("images", job.images);
    left.push_back(std::move(job));
  }
  return left;
}

}  // namespace lv::helper
