// hubsim: a local central API, Hub, file server and portal signer for demos and tests.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Faults.h"
#include "Minting.h"
#include "Recorder.h"
#include "Server.h"
#include "SimCrypto.h"
#include "State.h"
#include "Tls.h"

namespace {

using json = nlohmann::json;
// Used when no institution is named and the state holds zero or several of them, and when serve or
// init start with none.
constexpr const char* kDefaultInstitution = "demo-university";

// Parses without exceptions and reports the failing option by name together with its text.
json parseJsonArg(const std::string& text, const char* what) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error(std::string(what) + " is not JSON: " + text);
  return j;
}

// An explicit id wins. Otherwise a state holding exactly one institution gives that one; with zero
// or several, the result is "demo-university".
std::string institutionOrDefault(const hubsim::State& state, const std::string& given) {
  if (!given.empty()) return given;
  auto all = state.institutions();
  if (all.size() == 1) return all.begin().key();
  return kDefaultInstitution;
}

// The server URL comes from --base, else from server.json as written by the last serve on this
// folder; with neither, minting cannot build {base} URLs, so this throws.
std::string baseOf(const hubsim::State& state, const std::string& given) {
  if (!given.empty()) return given;
  if (auto url = state.serverUrl()) return *url;
  throw std::runtime_error("no server has run on this state folder yet; give --base");
}

// Options shared by mint and queue: add() binds each flag to a field, and options() turns the
// fields into MintOptions, treating empty strings as not given.
struct MintArgs {
  std::string institution, data, format = "1.1", kid, signKid, base;
  std::vector<std::string> members;
  bool noSignature = false, noSignKid = false, tamper = false;
  void add(CLI::App* c) {
    c->add_option("--institution", institution, "institution id (default: the only one, or demo-university)");
    c->add_option("--data", data, "\"request-data\" as JSON; {base} and {hub} are replaced");
    c->add_option("--format", format, "\"message-format\"")->capture_default_str();
    c->add_option("--kid", kid, "key that signs (default: the current key)");
    c->add_option("--sign-kid", signKid, "\"sign_kid\" to write instead of the signer's");
    c->add_option("--member", members, "extra \"client-action-request\" member KEY=JSON");
    c->add_option("--base", base, "server URL (default: the last server of this state)");
    c->add_flag("--no-signature", noSignature, "leave \"signature\" out");
    c->add_flag("--no-sign-kid", noSignKid, "leave \"sign_kid\" out");
    c->add_flag("--tamper", tamper, "change the signed object after signing");
  }
  // Resolves the institution against the current state, so it must run after the state folder is
  // opened.
  hubsim::MintOptions options(const hubsim::State& state, const std::string& action) const {
    hubsim::MintOptions o;
    o.action = action;
    o.institution = institutionOrDefault(state, institution);
    if (!data.empty()) o.data = parseJsonArg(data, "--data");
    o.messageFormat = format;
    if (!kid.empty()) o.kid = kid;
    if (!signKid.empty()) o.signKid = signKid;
    o.withSignature = !noSignature;
    o.withSignKid = !noSignKid;
    o.tamper = tamper;
    // Each --member is split at its first '=': the part after it is parsed as JSON, and if that
    // fails it is kept as text. E.g. "ttl=30" gives the number 30, and "note=hi" gives the string
    // "hi".
    for (const auto& m : members) {
      auto eq = m.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--member wants KEY=JSON: " + m);
      auto v = json::parse(m.substr(eq + 1), nullptr, false);
      o.extra[m.substr(0, eq)] = v.is_discarded() ? json(m.substr(eq + 1)) : v;
    }
    return o;
  }
};

}  // namespace

// One subcommand per run. Options are bound to locals declared here, and after parsing, the branch
// of the subcommand that was parsed uses them.
int main(int argc, char** argv) {
  CLI::App app{"hubsim: local central API, Hub and portal signer for Lumivane demos and tests"};
  app.require_subcommand(1);
  std::string stateDir;
  // Every subcommand that gets this option writes the same stateDir; open and seal do not take it.
  auto stateOpt = [&](CLI::App* c) { c->add_option("--state", stateDir, "state folder")->required(); };
  int exitCode = 0;

  // serve
  auto* serve = app.add_subcommand("serve", "run the central API and Hub on 127.0.0.1");
  stateOpt(serve);
  hubsim::ServeOptions so;
  std::string portFile;
  std::vector<std::string> serveInstitutions;
  serve->add_option("--port-file", portFile, "write the chosen port here once listening");
  serve->add_option("--port", so.port, "port (default: any free port)");
  serve->add_flag("--https", so.https, "serve HTTPS with the state's test CA (tls/ca.pem)");
  serve->add_option("--institution", serveInstitutions, "make sure this institution exists");

  // init
  auto* init = app.add_subcommand("init", "create institutions, keys and the test CA");
  stateOpt(init);
  std::vector<std::string> initInstitutions;
  init->add_option("--institution", initInstitutions, "institution id");

  // institution
  auto* inst = app.add_subcommand("institution", "inspect or change an institution");
  inst->require_subcommand(1);
  std::string instId, versioningJson;
  auto* show = inst->add_subcommand("show", "print the institution, its Hub URL and key records");
  auto* rotate = inst->add_subcommand("rotate-key", "new current signing key; prints its kid");
  auto* move = inst->add_subcommand("move-hub", "new Hub path; the old one stops answering");
  auto* setVersioning = inst->add_subcommand("versioning", "replace the versioning document");
  setVersioning->add_option("--json", versioningJson, "document; {base} and {hub} are replaced")->required();
  auto* client = inst->add_subcommand(
      "client", "change one remote-desktop client's entry of the versioning document, between runs");
  for (auto* c : {show, rotate, move, setVersioning, client}) {
    stateOpt(c);
    c->add_option("id", instId, "institution id")->required();
  }
  std::string product, minimumVersion, installationType, installerFile, installerUrl;
  std::vector<std::string> removed;
  client->add_option("product", product, "vmware-view-mac, parallels-rdp-mac or microsoft-wvd-mac")->required();
  client->add_option("--minimum-version", minimumVersion, "\"minimum-version\"");
  client->add_option("--installation-type", installationType, "\"installation-type\": pre-deploy, on-demand ...");
  client->add_option("--file", installerFile, "installer served by hubsim: \"download-urls\".\"x64\" = {base}/files/NAME");
  client->add_option("--url", installerUrl, "\"download-urls\".\"x64\" as given ({base} and {hub} are replaced)");
  client->add_option("--remove", removed, "member taken out: minimum-version, installation-type, download-urls");

  // mint
  auto* mint = app.add_subcommand("mint", "print a signed tessarinehub:// URL");
  stateOpt(mint);
  std::string action;
  MintArgs mintArgs;
  bool printJson = false, noScheme = false;
  mint->add_option("action", action, "\"action\": validate, application-launch, ...")->required();
  mintArgs.add(mint);
  mint->add_flag("--json", printJson, "print the request document instead of the URL");
  mint->add_flag("--no-scheme", noScheme, "print the Base64 text without tessarinehub://");

  // queue
  auto* queue = app.add_subcommand("queue", "queue a signed request on the Hub; prints its retrieve-message URL");
  stateOpt(queue);
  std::string queueAction;
  MintArgs queueArgs;
  bool queueWithScheme = false;
  queue->add_option("action", queueAction, "\"action\" of the queued request")->required();
  queueArgs.add(queue);
  queue->add_flag("--with-scheme", queueWithScheme, "store the message with tessarinehub:// in front");

  // fault
  auto* fault = app.add_subcommand("fault", "switch faults on or off");
  fault->require_subcommand(1);
  std::string endpoint;
  std::vector<std::string> settings;
  auto* fset = fault->add_subcommand("set", "ENDPOINT KEY=VALUE...; VALUE is JSON or text");
  stateOpt(fset);
  fset->add_option("endpoint", endpoint, "institution, keys, version, message, validation, vpp, download")->required();
  fset->add_option("settings", settings, "e.g. result=failure status=500 body={} lumivane-url=null")->required();
  auto* fclear = fault->add_subcommand("clear", "clear the faults of ENDPOINT, or all");
  stateOpt(fclear);
  fclear->add_option("endpoint", endpoint);
  auto* fshow = fault->add_subcommand("show", "print the faults");
  stateOpt(fshow);

  // requests
  auto* requests = app.add_subcommand("requests", "print the recorded requests as a JSON array");
  stateOpt(requests);
  bool clear = false;
  requests->add_flag("--clear", clear, "empty the log afterwards");

  // open / seal
  auto* open = app.add_subcommand("open", "decrypt Base64 text (or a tessarinehub:// URL) from stdin");
  auto* seal = app.add_subcommand("seal", "encrypt stdin and print its Base64 text");

  // Parse errors and --help return from main here, before any state folder is touched.
  CLI11_PARSE(app, argc, argv);
  try {
    // With no --state (open, seal), the current folder is used, and the State constructor creates
    // its files/ subfolder there.
    hubsim::State state = stateDir.empty() ? hubsim::State(".") : hubsim::State(stateDir);
    if (serve->parsed()) {
      so.stateDir = stateDir;
      if (!portFile.empty()) so.portFile = portFile;
      // A fresh state folder gets the default institution, so the server always has at least one
      // to serve.
      if (serveInstitutions.empty() && state.institutions().empty())
        serveInstitutions.push_back(kDefaultInstitution);
      for (const auto& id : serveInstitutions) state.ensureInstitution(id);
      // The server's return value becomes the process's exit code.
      return hubsim::serve(so);
    }
    if (init->parsed()) {
      if (initInstitutions.empty()) initInstitutions.push_back(kDefaultInstitution);
      for (const auto& id : initInstitutions) state.ensureInstitution(id);
      // Creates the CA only on the first init; later runs print the existing ca.pem path.
      auto tls = hubsim::ensureTestCa(stateDir);
      std::cout << json{{"institutions", initInstitutions}, {"ca", tls.caCert.string()}}.dump(2) << '\n';
    } else if (show->parsed()) {
      auto i = state.institution(instId);
      if (!i) throw std::runtime_error("no institution " + instId);
      json out = {{"id", instId}, {"keys", state.keyRecords(instId)}, {"hub-path", (*i)["hub-path"]}};
      // The Hub URL needs a server URL, so it is shown only after a serve has recorded one.
      if (auto base = state.serverUrl()) out["hub-url"] = hubsim::hubUrl(*base, *i);
      std::cout << out.dump(2) << '\n';
    } else if (rotate->parsed()) {
      std::cout << state.rotateKey(instId) << '\n';
    } else if (move->parsed()) {
      std::string path = state.moveHub(instId);
      auto base = state.serverUrl();
      // Prints the full new Hub URL when a server URL is known, else just the new path.
      std::cout << (base ? hubsim::hubUrl(*base, *state.institution(instId)) : path) << '\n';
    } else if (setVersioning->parsed()) {
      state.ensureInstitution(instId);
      auto all = state.institutions();
      // Replaces the whole document as given, without merging; the placeholders are stored
      // unexpanded.
      all[instId]["versioning"] = parseJsonArg(versioningJson, "--json");
      state.saveInstitutions(all);
    } else if (client->parsed()) {
      json changes = json::object();
      if (!minimumVersion.empty()) changes["minimum-version"] = minimumVersion;
      if (!installationType.empty()) changes["installation-type"] = installationType;
      if (!installerFile.empty()) changes["download-urls"]["x64"] = "{base}/files/" + installerFile;
      // Applied after --file, so when both are given, --url is the one kept.
      if (!installerUrl.empty()) changes["download-urls"]["x64"] = installerUrl;
      // Removals are applied last, as merge-patch nulls, so "--remove minimum-version
      // --minimum-version 2500" removes the member.
      for (const auto& member : removed) changes[member] = nullptr;
      std::cout << state.changeVersioningEntry(instId, product, changes).dump(2) << '\n';
    } else if (mint->parsed()) {
      auto doc = hubsim::mintDocument(state, mintArgs.options(state, action), baseOf(state, mintArgs.base));
      if (printJson) {
        std::cout << doc.dump(2) << '\n';
      } else {
        auto text = hubsim::sealDocument(doc, hubsim::EnvelopeParameters::fromSettings());
        std::cout << (noScheme ? "" : "tessarinehub://") << text << '\n';
      }
    } else if (queue->parsed()) {
      auto params = hubsim::EnvelopeParameters::fromSettings();
      std::string base = baseOf(state, queueArgs.base);
      auto inner = hubsim::mintDocument(state, queueArgs.options(state, queueAction), base);
      // The inner request is sealed and stored as the message text, optionally with the scheme in
      // front.
      std::string text = (queueWithScheme ? "tessarinehub://" : "") + hubsim::sealDocument(inner, params);
      std::string id = institutionOrDefault(state, queueArgs.institution);
      std::string mid = state.queueMessage(id, text);
      std::string requestUrl = hubsim::hubUrl(base, *state.institution(id)) + "/messages";
      // A default MintArgs gives format "1.1" and both "signature" and "sign_kid", signed by the
      // current key.
      hubsim::MintOptions outer = MintArgs{}.options(state, "retrieve-message");
      outer.institution = id;
      // The outer retrieve-message request points at "<hub URL>/messages" and names the queued
      // message.
      outer.data = json{{"message-id", mid}, {"request-url", requestUrl}};
      auto doc = hubsim::mintDocument(state, outer, base);
      std::cout << json{{"message-id", mid},
                        {"request-url", requestUrl},
                        {"url", "tessarinehub://" + hubsim::sealDocument(doc, params)}}
                       .dump(2)
                << '\n';
    } else if (fset->parsed()) {
      auto all = state.faults();
      // Settings are merged into this endpoint's existing faults; other endpoints and keys that
      // were not named stay as they are.
      json& f = all[endpoint];
      if (!f.is_object()) f = json::object();
      for (const auto& s : settings) {
        auto eq = s.find('=');
        if (eq == std::string::npos) throw std::runtime_error("want KEY=VALUE: " + s);
        auto v = json::parse(s.substr(eq + 1), nullptr, false);
        // Values that parse as JSON are stored as JSON, others as text. E.g. status=500 gives the
        // number 500, lumivane-url=null gives JSON null, and result=failure gives the string
        // "failure".
        f[s.substr(0, eq)] = v.is_discarded() ? json(s.substr(eq + 1)) : v;
      }
      state.saveFaults(all);
    } else if (fclear->parsed()) {
      auto all = state.faults();
      // With no endpoint, every fault is cleared.
      if (endpoint.empty()) all = json::object();
      else all.erase(endpoint);
      state.saveFaults(all);
    } else if (fshow->parsed()) {
      std::cout << state.faults().dump(2) << '\n';
    } else if (requests->parsed()) {
      std::cout << hubsim::Recorder::read(state.requestLog()).dump(2) << '\n';
      // The log is printed first, then truncated to zero length when asked, keeping the file in
      // place.
      if (clear && std::filesystem::exists(state.requestLog())) std::filesystem::resize_file(state.requestLog(), 0);
    } else if (open->parsed() || seal->parsed()) {
      std::string in(std::istreambuf_iterator<char>(std::cin), {});
      while (!in.empty() && (in.back() == '\n' || in.back() == '\r')) in.pop_back();
      auto params = hubsim::EnvelopeParameters::fromSettings();
      if (open->parsed()) {
        if (in.rfind("tessarinehub://", 0) == 0) in.erase(0, 15);
        auto plain = hubsim::openText(in, params);
        if (!plain) throw std::runtime_error("not an envelope");
        std::cout << *plain << '\n';
      } else {
        std::cout << *hubsim::sealText(in, params) << '\n';
      }
    }
  } catch (const std::exception& e) {
    // Any exception from the branches above ends the run with its message and exit code 1.
    std::cerr << "hubsim: " << e.what() << '\n';
    exitCode = 1;
  }
  return exitCode;
}
