/*
 * Builds the six lines of the Device Information window. Each line is read through its own guarded
 * call, so one failure shows as "Error getting info" without touching the others. The menu click
 * runs gather on the background runner, or inline when none is set, then posts the texts to the
 * main queue for the front end. Hardware values come from the shared hardware data first; the
 * operating system and device type fall back to the marketing name, system version and machine
 * model. Callbacks reach the window only through a weak pointer to self_, so work left over after
 * destruction does nothing.
 */
#include "agent/windows/DeviceInformationWindow.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <fmt/format.h>

#include "agent/validation/HardwareInfo.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"

namespace lv {
namespace {

using nlohmann::json;

constexpr const char* kErrorGettingInfo = "Error getting info";

// Null when dict is not an object, lacks the key, or holds null there, so a JSON null reads as
// missing.
const json* member(const json& dict, const char* key) {
  if (!dict.is_object()) return nullptr;
  const auto it = dict.find(key);
  return it == dict.end() || it->is_null() ? nullptr : &*it;
}

// Strings come back without quotes; any other value comes back as its JSON text, so 14 gives "14".
std::string text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Strips leading and trailing whitespace; an all-space string becomes empty.
std::string trimmed(std::string s) {
  const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// One line; a failure while reading it shows as missing and leaves the others alone.
std::string line(const std::function<std::string()>& read) {
  // Only std::exception is caught here; anything else leaves gather.
  try {
    return read();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Error getting device information {}", e.what());
    return kErrorGettingInfo;
  }
}

}  // namespace

std::string osVersionText(const std::string& productVersion) {
  long parts[3] = {0, 0, 0};
  int found = 0;
  std::size_t at = 0;
  // Reads up to three dot-separated numbers from the start, clamping each to 999999 and stopping
  // at the first non-digit: "14.2.1" gives "(14.2.1)", "14.2.0" gives "(14.2)", "14" gives
  // "(14.0)", and "x14" gives "".
  while (found < 3 && at < productVersion.size() && std::isdigit(static_cast<unsigned char>(productVersion[at]))) {
    long value = 0;
    while (at < productVersion.size() && std::isdigit(static_cast<unsigned char>(productVersion[at]))) {
      value = std::min(value * 10 + (productVersion[at] - '0'), 999999L);
      ++at;
    }
    parts[found++] = value;
    if (at >= productVersion.size() || productVersion[at] != '.') break;
    ++at;
  }
  if (found == 0) return {};
  if (parts[2] == 0) return fmt::format("({}.{})", parts[0], parts[1]);
  return fmt::format("({}.{}.{})", parts[0], parts[1], parts[2]);
}

DeviceInformationWindow::DeviceInformationWindow(FrontEnd& frontEnd, MainQueue& mainQueue,
                                                 BackgroundRunner runInBackground, Sources sources)
    : frontEnd_(frontEnd), mainQueue_(mainQueue), runInBackground_(std::move(runInBackground)),
      sources_(std::move(sources)) {}

DeviceInformationWindow::~DeviceInformationWindow() = default;

void DeviceInformationWindow::deviceInfoMenuClicked() {
  // show posts to the main queue even when work ran inline, and checks the weak pointer again
  // there because the window may be gone by then.
  auto show = [weak = std::weak_ptr(self_), &mainQueue = mainQueue_](DeviceInformationTexts texts) {
    mainQueue.post([weak, texts = std::move(texts)] {
      if (auto self = weak.lock()) (*self)->frontEnd_.showDeviceInformationWindow(texts);
    });
  };
  auto work = [weak = std::weak_ptr(self_), show] {
    DeviceInformationTexts texts;
    // If the window is already gone, empty texts are still passed on, and show drops them.
    if (auto self = weak.lock()) texts = (*self)->gather();
    show(std::move(texts));
  };
  if (runInBackground_) {
    runInBackground_(std::move(work));
  } else {
    work();
  }
}

// hardware is fetched anew for each value that needs it, so the lines may come from different
// reads.
DeviceInformationTexts DeviceInformationWindow::gather() {
  DeviceInformationTexts texts;
  texts.ram = line([this] { return ramValue(); });
  texts.gpu = line([this] { return gpuValue(); });
  texts.os = line([this] { return osNameValue(); });
  texts.owner = line([this] { return ownerValue(); });
  texts.title = line([this] { return titleValue(); });
  texts.domain = line([this] { return domainValue(); });
  return texts;
}

// No hardware source gives an empty object, which makes ram and GPU read as missing and sends the
// OS line to its fallback.
json DeviceInformationWindow::hardware() { return sources_.hardwareData ? sources_.hardwareData() : json::object(); }

std::string DeviceInformationWindow::ramValue() {
  const json data = hardware();
  const json* ram = member(data, "ram");
  if (ram == nullptr) return kErrorGettingInfo;
  // Whole division: 16384 gives "16 GB Memory", and 1536 gives 1.
  return fmt::format("{} GB Memory", integerValueOf(*ram, "ram") / 1024);
}

std::string DeviceInformationWindow::gpuValue() {
  const json data = hardware();
  const json* external = member(data, "gpu_is_external");
  if (external == nullptr) return kErrorGettingInfo;
  return boolValueOf(*external, "gpu_is_external") ? "Discrete GPU" : "Integrated GPU";
}

std::string DeviceInformationWindow::osNameValue() {
  const json data = hardware();
  const json* name = member(data, "os_name");
  const json* version = member(data, "os_version");
  // Both override values must be present; one alone is ignored.
  if (name != nullptr && version != nullptr) return fmt::format("MacOS {} {}", text(*name), text(*version));
  const std::string marketingName = sources_.osMarketingName ? trimmed(sources_.osMarketingName()) : "";
  const auto product = sources_.systemVersion ? sources_.systemVersion() : std::nullopt;
  const std::string versionText = product ? osVersionText(*product) : "";
  // Either fallback part alone is enough to produce a line.
  if (marketingName.empty() && versionText.empty()) return kErrorGettingInfo;
  return fmt::format("MacOS {} {}", marketingName, versionText);
}

std::string DeviceInformationWindow::deviceTypeValue() {
  const json data = hardware();
  if (const json* type = member(data, "device_type")) return text(*type);
  const auto model = sources_.machineFacts ? sources_.machineFacts->hardwareModel() : std::nullopt;
  // No known model counts as a desktop.
  if (!model) return "Desktop";
  std::string lower = *model;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Any model whose lowercased name contains "book" is a laptop: "Notebook5,2" gives Laptop.
  return lower.find("book") != std::string::npos ? "Laptop" : "Desktop";
}

std::string DeviceInformationWindow::ownerValue() {
  const auto flag = sources_.institutionOwned ? sources_.institutionOwned() : std::nullopt;
  // Institution owned only when a flag is stored and boolValueOf reads it as true; a missing flag
  // means user owned.
  const bool institution = flag && boolValueOf(json(*flag), "svoruo");
  const std::string type = deviceTypeValue();
  return institution ? fmt::format("Institution owned ({})", type) : fmt::format("User owned ({})", type);
}

std::string DeviceInformationWindow::titleValue() {
  const auto name = sources_.machineFacts ? sources_.machineFacts->computerName() : std::nullopt;
  // An empty computer name counts as unreadable.
  return name && !name->empty() ? *name : kErrorGettingInfo;
}

std::string DeviceInformationWindow::domainValue() {
  const std::string domain = sources_.logonDomain ? sources_.logonDomain() : "";
  return domain.empty() ? kErrorGettingInfo : domain;
}

}  // namespace lv
