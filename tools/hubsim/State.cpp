/*
 * Keeps hubsim's state as JSON files in one folder, and runs every read-modify-write of
 * institutions.json under an exclusive flock on the folder's .lock file, so the CLI and a running
 * server take turns. Reads fall back to a default when a file is missing or is not valid JSON.
 * Writes go to a temporary file per process, which is then renamed over the target. Each method
 * that changes an institution first calls ensureInstitution, which takes and releases the lock on
 * its own, and only then takes the lock itself. The free functions build the starting versioning
 * document and put real values in place of {base} and {hub}.
 */
#include "State.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimCrypto.h"
#include "core/crypto/Base64.h"

namespace hubsim {
namespace {

// Reads the whole file as raw bytes; readJson checks that the file exists before calling this.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Read-modify-write cycles of the CLI and the server are serialised by this lock.
class FolderLock {
 public:
  // Blocks until no other descriptor holds the exclusive flock on <dir>/.lock, creating the file
  // on first use; flock is advisory, so only code that takes this same lock is held back.
  explicit FolderLock(const std::filesystem::path& dir) {
    fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object's
  // scope.
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

// Both folders are created up front, so later writes and the files/ server find them;
// create_directories throws if it cannot.
State::State(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  std::filesystem::create_directories(filesDir());
}

// Parses without exceptions: a missing file and unparsable text both yield `fallback`, so a
// half-edited or empty file reads as the default rather than failing.
nlohmann::json State::readJson(const std::string& name, nlohmann::json fallback) const {
  auto p = dir_ / name;
  if (!std::filesystem::exists(p)) return fallback;
  auto j = nlohmann::json::parse(slurp(p), nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// A failed stream throws before the rename, so the target keeps its old content; the process id in
// the temporary name keeps the CLI and the server from writing the same temporary file.
void State::writeJson(const std::string& name, const nlohmann::json& value) const {
  // Replace atomically: a server reading at the same moment sees old or new, never half.
  auto tmp = dir_ / (name + ".tmp" + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << value.dump(2) << '\n';
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, dir_ / name);
}

nlohmann::json State::institutions() const {
  auto j = readJson("institutions.json", nlohmann::json::object());
  // A file that parses but is not an object (e.g. an array) is treated as no institutions.
  return j.is_object() ? j : nlohmann::json::object();
}

void State::saveInstitutions(const nlohmann::json& all) const { writeJson("institutions.json", all); }

std::filesystem::path State::keyFile(const std::string& id, const std::string& kid) const {
  return dir_ / "keys" / id / (kid + ".pem");
}

void State::ensureInstitution(const std::string& id) const {
  FolderLock lock(dir_);
  auto all = institutions();
  if (all.contains(id)) return;
  // The kid is the institution id plus random hex, e.g. "demo-university-<hex>"; it names both the
  // PEM file and the entry in "keys".
  std::string kid = id + "-" + randomHex(4);
  // The key file is written before the JSON is saved, so if generation throws, no institution
  // refers to a missing key.
  generateEd25519(keyFile(id, kid));
  all[id] = {{"keys", nlohmann::json::array({kid})},
             {"hub-path", id},
             {"versioning", defaultVersioning()},
             {"messages", nlohmann::json::object()}};
  saveInstitutions(all);
}

std::optional<nlohmann::json> State::institution(const std::string& id) const {
  auto all = institutions();
  auto it = all.find(id);
  // An entry that exists but is not an object counts as absent, just as a missing id does.
  if (it == all.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::string State::rotateKey(const std::string& id) const {
  // Called before this method takes the lock: ensureInstitution takes the lock itself, and a
  // second exclusive flock on a new descriptor would block against the one already held here.
  ensureInstitution(id);
  FolderLock lock(dir_);
  auto all = institutions();
  std::string kid = id + "-" + randomHex(4);
  generateEd25519(keyFile(id, kid));
  auto& keys = all[id]["keys"];
  // Inserting at the front keeps keys[0] as the current signing key, with older kids after it in
  // order from newest to oldest.
  keys.insert(keys.begin(), kid);
  saveInstitutions(all);
  return kid;
}

nlohmann::json State::keyRecords(const std::string& id) const {
  nlohmann::json records = nlohmann::json::array();
  auto inst = institution(id);
  if (!inst) return records;
  // Records follow the order of "keys", so the current key comes first; a missing "keys" member
  // gives an empty list, and a non-string kid makes get<std::string>() throw.
  for (const auto& kid : inst->value("keys", nlohmann::json::array())) {
    // "x" is the Base64 of the raw public key read from the PEM file, and the thumbprint is taken
    // over that same Base64 text together with the curve name.
    std::string x = lv::base64::encode(ed25519PublicRaw(keyFile(id, kid.get<std::string>())));
    records.push_back({{"kid", kid},
                       {"kty", "OKP"},
                       {"crv", "Ed25519"},
                       {"x", x},
                       {"xt#S256", thumbprint("Ed25519", x)},
                       {"use", "sig"},
                       {"alg", "EdDSA"}});
  }
  return records;
}

std::string State::moveHub(const std::string& id) const {
  ensureInstitution(id);
  FolderLock lock(dir_);
  auto all = institutions();
  // Only the path changes; keys, versioning and messages stay under the same id.
  std::string path = id + "-" + randomHex(3);
  all[id]["hub-path"] = path;
  saveInstitutions(all);
  return path;
}

std::string State::queueMessage(const std::string& id, const std::string& text) const {
  ensureInstitution(id);
  FolderLock lock(dir_);
  auto all = institutions();
  std::string mid = "msg-" + randomHex(6);
  // Messages are stored under their random id, so a message id that already exists is overwritten.
  all[id]["messages"][mid] = text;
  saveInstitutions(all);
  return mid;
}

nlohmann::json State::changeVersioningEntry(const std::string& id, const std::string& product,
                                            const nlohmann::json& changes) const {
  ensureInstitution(id);
  FolderLock lock(dir_);
  auto all = institutions();
  auto& versioning = all[id]["versioning"];
  if (!versioning.is_object()) versioning = nlohmann::json::object();
  auto& entry = versioning[product];
  if (!entry.is_object()) entry = nlohmann::json::object();
  // JSON merge patch: null removes a member, objects merge recursively, and any other value
  // replaces. E.g. {"minimum-version":"2406","installation-type":"on-demand"} patched with
  // {"installation-type":null,"minimum-version":"2500"} becomes {"minimum-version":"2500"}.
  entry.merge_patch(changes);
  // Copied out because `entry` refers into `all`; the copy is what the caller gets back.
  const nlohmann::json result = entry;
  saveInstitutions(all);
  return result;
}

nlohmann::json State::faults() const {
  auto j = readJson("faults.json", nlohmann::json::object());
  return j.is_object() ? j : nlohmann::json::object();
}

void State::saveFaults(const nlohmann::json& faults) const { writeJson("faults.json", faults); }

std::optional<std::string> State::serverUrl() const {
  auto j = readJson("server.json", nlohmann::json::object());
  // Only a string "url" counts; a missing or malformed server.json reads as no server.
  if (j.contains("url") && j["url"].is_string()) return j["url"].get<std::string>();
  return std::nullopt;
}

void State::saveServerUrl(const std::string& url) const { writeJson("server.json", {{"url", url}}); }

nlohmann::json defaultVersioning() {
  auto product = [](const char* version, const char* file, const char* installation) {
    nlohmann::json p = {{"minimum-version", version},
                        {"download-urls", {{"x64", std::string("{base}/files/") + file}}}};
    if (installation != nullptr) p["installation-type"] = installation;
    return p;
  };
  return {{"app-manager-mac", product("1.0.0", "LumivaneInstaller.pkg", nullptr)},
          {"vmware-view-mac", product("2406", "VMware-Horizon-Client.dmg", "on-demand")},
          {"parallels-rdp-mac", product("19.4", "RasClient.pkg", "on-demand")},
          {"microsoft-wvd-mac", product("10.9", "Microsoft_Remote_Desktop.dmg", "on-demand")}};
}

std::string expand(std::string text, const std::string& base, const std::string& hub) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{hub}", hub}, {"{base}", base}}) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
      text.replace(pos, from.size(), to);
  }
  return text;
}

// Recurses through arrays and object values; object keys are left untouched, and numbers, booleans
// and null are returned as they are.
nlohmann::json expand(const nlohmann::json& doc, const std::string& base, const std::string& hub) {
  if (doc.is_string()) return expand(doc.get<std::string>(), base, hub);
  if (doc.is_object() || doc.is_array()) {
    nlohmann::json out = doc;
    for (auto& v : out) v = expand(v, base, hub);
    return out;
  }
  return doc;
}

}  // namespace hubsim
