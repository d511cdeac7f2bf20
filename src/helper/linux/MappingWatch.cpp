#include "helper/linux/MappingWatch.h"

#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log/Log.h"

namespace lv::helper {
namespace {

// Per processor: one page of bookkeeping and 64 KiB of records.
constexpr std::size_t kDataPages = 16;
// The largest record: header, process and thread, address, length, offset and a path of
// at most PATH_MAX bytes. With less room than this left, a record may have been dropped.
constexpr std::uint64_t kLargestRecord = 8 + 8 + 24 + 4096 + 64;

int perfEventOpen(perf_event_attr& attr, int cpu) {
  return static_cast<int>(::syscall(SYS_perf_event_open, &attr, -1, cpu, -1, PERF_FLAG_FD_CLOEXEC));
}

// Every processor the machine may ever run ("0-7", "0,2-5"), including those not yet
// present: one that came later unwatched would let its mappings pass. Empty when unknown.
std::vector<int> possibleProcessors() {
  std::ifstream in("/sys/devices/system/cpu/possible");
  std::string text;
  std::vector<int> processors;
  if (!std::getline(in, text)) return processors;
  std::istringstream ranges(text);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    const auto dash = range.find('-');
    char* end = nullptr;
    const long first = std::strtol(range.c_str(), &end, 10);
    const long last = dash == std::string::npos ? first : std::strtol(range.c_str() + dash + 1, &end, 10);
    if (first < 0 || last < first || last > 65535) return {};
    for (long cpu = first; cpu <= last; ++cpu) processors.push_back(static_cast<int>(cpu));
  }
  return processors;
}

}  // namespace

std::unique_ptr<MappingWatch> MappingWatch::open() {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const auto processors = possibleProcessors();
  if (pageSize <= 0 || processors.empty()) return nullptr;
  std::unique_ptr<MappingWatch> watch(new MappingWatch());
  for (const int cpu : processors) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_DUMMY;  // counts nothing; only the mapping records are wanted
    attr.mmap = 1;                      // executable mappings only (no mmap_data)
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    Ring ring;
    ring.event.reset(perfEventOpen(attr, cpu));
    // Every processor or none: a processor left out would let its mappings pass unseen.
    if (!ring.event.valid()) {
      LV_LOG_INFO("Executable mappings are read from each client ({} on processor {}).", std::strerror(errno), cpu);
      return nullptr;
    }
    ring.mappingSize = static_cast<std::size_t>(pageSize) * (1 + kDataPages);
    ring.mapping = ::mmap(nullptr, ring.mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, ring.event.get(), 0);
    if (ring.mapping == MAP_FAILED) {
      LV_LOG_INFO("Executable mappings are read from each client (records cannot be mapped: {}).",
                  std::strerror(errno));
      return nullptr;
    }
    watch->rings_.push_back(std::move(ring));
  }
  return watch;
}

MappingWatch::~MappingWatch() {
  for (auto& ring : rings_)
    if (ring.mapping != nullptr && ring.mapping != MAP_FAILED) ::munmap(ring.mapping, ring.mappingSize);
}

MappingWatch::Changes MappingWatch::drain() {
  Changes changes;
  for (auto& ring : rings_) {
    auto* meta = static_cast<perf_event_mmap_page*>(ring.mapping);
    const auto* data = static_cast<const char*>(ring.mapping) + meta->data_offset;
    const std::uint64_t size = meta->data_size;
    const std::uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    std::uint64_t tail = meta->data_tail;
    // The kernel drops a record that does not fit. The ring only fills between two reads,
    // so a ring that was never this full since the last read dropped nothing.
    if (head - tail + kLargestRecord > size) changes.any = true;
    while (tail < head) {
      perf_event_header header;
      auto copy = [&](std::uint64_t at, void* into, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) static_cast<char*>(into)[i] = data[(at + i) % size];
      };
      copy(tail, &header, sizeof header);
      if (header.size < sizeof header || header.size > head - tail) {
        changes.any = true;  // not a record this reader understands
        tail = head;
        break;
      }
      if (header.type == PERF_RECORD_MMAP || header.type == PERF_RECORD_MMAP2) {
        std::uint32_t process = 0;
        copy(tail + sizeof header, &process, sizeof process);
        changes.processes.push_back(static_cast<pid_t>(process));
      } else if (header.type == PERF_RECORD_LOST) {
        changes.any = true;
      }
      tail += header.size;
    }
    __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
  }
  std::sort(changes.processes.begin(), changes.processes.end());
  changes.processes.erase(std::unique(changes.processes.begin(), changes.processes.end()), changes.processes.end());
  return changes;
}

}  // namespace lv::helper
