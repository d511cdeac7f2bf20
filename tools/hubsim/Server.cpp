/*
 * Runs the simulated central API and Hub on 127.0.0.1. Each handler names its endpoint in
 * t_endpoint, builds a Fault from the current faults for that endpoint, and answers through send;
 * the logger then records the request with its decrypted form body and clears the name. All
 * handlers share one Context by reference, whose base URL is filled in once the port is bound. A
 * pre-routing check can refuse requests without a Via header, and a signal thread stops the
 * server.
 */
#include "Server.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "Faults.h"
#include "Minting.h"
#include "Recorder.h"
#include "SimCrypto.h"
#include "Tls.h"

namespace hubsim {
namespace {

using json = nlohmann::json;

// Which endpoint a request reached, for the request log.
thread_local std::string t_endpoint;

// The envelope parameters are read once when serve builds the context; base stays empty until
// serve knows the bound port.
struct Context {
  State state;
  EnvelopeParameters params = EnvelopeParameters::fromSettings();
  std::string base;
};

// The "message" field of a form body, decrypted and parsed.
std::optional<json> openForm(const Context& ctx, const std::string& body) {
  // Only a body starting with "message=" counts, and everything after the prefix is the value; any
  // failed step (form decoding, Base64, decryption, JSON) gives nullopt.
  const std::string prefix = "message=";
  if (body.rfind(prefix, 0) != 0) return std::nullopt;
  auto text = formDecode(body.substr(prefix.size()));
  if (!text) return std::nullopt;
  auto plain = openText(*text, ctx.params);
  if (!plain) return std::nullopt;
  auto j = json::parse(*plain, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Returns nullptr as soon as a level is not an object or lacks the key, so handlers can chain
// lookups on any decrypted body without exceptions.
const json* at(const json& j, std::initializer_list<const char*> path) {
  const json* cur = &j;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string text(const json* j) { return j != nullptr && j->is_string() ? j->get<std::string>() : ""; }

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (reply.drop) {
    // Promise a body, then fail before its first byte: the client sees a broken transfer.
    res.set_content_provider(reply.body.size() + 1, reply.contentType.c_str(),
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.contentType.c_str());
}

// The first institution in the object's key order whose "hub-path" equals hubPath wins; on
// nullopt, id is left untouched.
std::optional<json> hubInstitution(const Context& ctx, const std::string& hubPath, std::string& id) {
  const json all = ctx.state.institutions();
  for (const auto& [key, inst] : all.items()) {
    if (inst.is_object() && inst.value("hub-path", std::string()) == hubPath) {
      id = key;
      return inst;
    }
  }
  return std::nullopt;
}

void institutionLookup(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  t_endpoint = "institution";
  Fault fault(ctx.state, "institution");
  auto request = openForm(ctx, req.body);
  // An unreadable body leaves id empty and is answered like an unknown institution, with the
  // failure code 404.
  std::string id = text(request ? at(*request, {"institution-request", "request-data", "institution-id"}) : nullptr);
  auto inst = id.empty() ? std::nullopt : ctx.state.institution(id);
  if (!inst) {
    send(res, fault.envelope("institution-response", std::nullopt, "message",
                             {404, "Unknown institution"}));
    return;
  }
  json data = {{"lumivane-url", hubUrl(ctx.base, *inst)}};
  fault.patchInstitutionData(data);
  // A "plaintext" fault replaces the whole JSON text before encryption, so the client decrypts
  // whatever the fault names.
  auto sealed = sealText(fault.plaintext().value_or(data.dump()), ctx.params);
  send(res, fault.envelope("institution-response", json(*sealed), "message", {}));
}

void signingKeys(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  t_endpoint = "keys";
  Fault fault(ctx.state, "keys");
  std::string id = req.matches[1];
  if (!ctx.state.institution(id)) {
    send(res, fault.apply({404, R"({"error":"unknown institution"})", "application/json"}));
    return;
  }
  json keys = ctx.state.keyRecords(id);
  fault.patchKeys(keys);
  send(res, fault.apply({200, json{{"keys", keys}}.dump(2), "application/json"}));
}

void versioning(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const std::optional<std::string>& hubPath) {
  t_endpoint = "version";
  Fault fault(ctx.state, "version");
  std::string id;
  // On a Hub route the hub path must name an institution first, or the reply is a plain-text 404
  // instead of an envelope.
  if (hubPath && !hubInstitution(ctx, *hubPath, id)) {
    send(res, {404, "This Hub has moved.", "text/plain"});
    return;
  }
  auto request = openForm(ctx, req.body);
  std::string asked = text(request ? at(*request, {"version-request", "request-data", "institution-id"}) : nullptr);
  // The root route takes the body's id as is; under a Hub path the body must name that Hub's own
  // institution, e.g. hub "x" of "inst-a" asked for "inst-b" gets the 400 failure envelope.
  if (!hubPath) id = asked;
  auto inst = asked.empty() || asked != id ? std::nullopt : ctx.state.institution(id);
  if (!inst) {
    send(res, fault.envelope("version-response", std::nullopt, "message", {400, "Bad versioning request"}));
    return;
  }
  json doc = expand(inst->value("versioning", json::object()), ctx.base, hubUrl(ctx.base, *inst));
  fault.patchVersioning(doc);
  auto sealed = sealText(fault.plaintext().value_or(doc.dump()), ctx.params);
  send(res, fault.envelope("version-response", json(*sealed), "message", {}));
}

void messages(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  t_endpoint = "message";
  Fault fault(ctx.state, "message");
  std::string id;
  auto inst = hubInstitution(ctx, req.matches[1], id);
  if (!inst) {
    send(res, {404, "This Hub has moved.", "text/plain"});
    return;
  }
  auto request = openForm(ctx, req.body);
  std::string mid = text(request ? at(*request, {"message-request", "request-data", "message-id"}) : nullptr);
  const json* msg = at(*inst, {"messages", mid.c_str()});
  if (mid.empty() || msg == nullptr || !msg->is_string()) {
    send(res, fault.envelope("message-response", std::nullopt, "error-message", {404, "Message not found"}));
    return;
  }
  send(res, fault.envelope("message-response", json{{"client-message", *msg}}, "error-message", {}));
}

void validationReturn(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  t_endpoint = "validation";
  Fault fault(ctx.state, "validation");
  std::string id;
  if (!hubInstitution(ctx, req.matches[1], id)) {
    send(res, {404, "This Hub has moved.", "text/plain"});
    return;
  }
  auto answer = openForm(ctx, req.body);
  std::string result = text(answer ? at(*answer, {"client-action-response", "result"}) : nullptr);
  json reply;
  // Anything but a decrypted answer whose result is "success" is rejected; both outcomes use HTTP
  // 200 unless a fault changes it.
  if (answer && result == "success") {
    reply = {{"validation-response", {{"result", "success"}, {"response-data", {{"message", "Session accepted"}}}}}};
  } else {
    reply = {{"validation-response", {{"result", "failure"}, {"response-data", {{"message", "Session rejected"}}}}}};
  }
  fault.patchOuter("validation-response", reply);
  send(res, fault.apply({200, reply.dump(), "application/json"}));
}

void vppDeployment(Context& ctx, const httplib::Request&, httplib::Response& res) {
  t_endpoint = "vpp";
  Fault fault(ctx.state, "vpp");
  json reply = {{"jamf-launch-response", {{"result", "success"}, {"response-data", {{"code", 0}}}}}};
  fault.patchOuter("jamf-launch-response", reply);
  send(res, fault.apply({200, reply.dump(), "application/json"}));
}

void download(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  t_endpoint = "download";
  Fault fault(ctx.state, "download");
  // A "file" or "then-file" fault may swap the name before any check, so the checks below apply to
  // the file actually served.
  std::string name = fault.file(std::string(req.matches[1]));
  auto path = ctx.state.filesDir() / name;
  struct stat st{};
  // Names containing ".." and paths that are not regular files are refused, each with the same 404
  // as a missing file.
  if (name.find("..") != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    send(res, {404, "Not found", "text/plain"});
    return;
  }
  auto content = FileBytes::map(path);
  if (!content) {
    send(res, {404, "Not found", "text/plain"});
    return;
  }
  // PAC files are sent whole from a copy, bypassing serveFile, so download faults and ranges never
  // apply to them.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pac") == 0) {
    // Proxy auto-configuration files, with the type proxy libraries insist on.
    res.set_content(std::string(content->data(), content->size()), "application/x-ns-proxy-autoconfig");
    return;
  }
  // The entity's identity: a changed file, or another one, is another entity.
  char identity[80];
  // The identity joins hashes of name, size and modification time in nanoseconds, all in hex; e.g.
  // a 4096-byte file gives a middle part "1000", and rewriting the file changes the identity and
  // so the ETag.
  std::snprintf(identity, sizeof identity, "%zx-%llx-%llx", std::hash<std::string>{}(name),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  fault.serveFile(req, res, content, identity, st.st_mtim.tv_sec);
}

void stopOnSignal(httplib::Server& server) {
  // The signals are blocked here before the server starts its workers, so threads created
  // afterwards inherit the mask and only the sigwait thread takes them; server.stop then makes
  // listen_after_bind return.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([&server, set] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  }).detach();
}

}  // namespace

int serve(const ServeOptions& options) {
  Context ctx{State(options.stateDir)};
  std::unique_ptr<httplib::Server> server;
  if (options.https) {
    TlsFiles tls = ensureTestCa(options.stateDir);
    server = std::make_unique<httplib::SSLServer>(tls.serverCert.c_str(), tls.serverKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::cerr << "hubsim: cannot set up the server (certificate?)\n";
    return 1;
  }
  Recorder recorder(ctx.state.requestLog());
  auto& s = *server;

  // Central API: tolerant of a configured base with a path and of doubled slashes.
  s.Post(R"((?:/.*)?/+institutions/get-details)",
         [&](const auto& req, auto& res) { institutionLookup(ctx, req, res); });
  // The optional leading group and "/+" let a path such as
  // /api//clients/lumivane/x/signing/keys.json still match.
  s.Get(R"((?:/.*)?/+clients/lumivane/([^/]+)/signing/keys\.json)",
        [&](const auto& req, auto& res) { signingKeys(ctx, req, res); });
  // Hub: at the server's root (the base a validation return URL gives) and under its path.
  s.Post(R"(/+api/client/get-version-info)",
         [&](const auto& req, auto& res) { versioning(ctx, req, res, std::nullopt); });
  s.Post(R"(/hub/([^/]+)/+api/client/get-version-info)",
         [&](const auto& req, auto& res) { versioning(ctx, req, res, std::string(req.matches[1])); });
  s.Post(R"(/hub/([^/]+)/messages)", [&](const auto& req, auto& res) { messages(ctx, req, res); });
  s.Post(R"(/hub/([^/]+)/validation/return)",
         [&](const auto& req, auto& res) { validationReturn(ctx, req, res); });
  s.Get(R"(/jamf/.*)", [&](const auto& req, auto& res) { vppDeployment(ctx, req, res); });
  s.Get(R"(/files/([^/]+))", [&](const auto& req, auto& res) { download(ctx, req, res); });
  // Control endpoints, for clients that prefer HTTP to the CLI.
  s.Get("/_hubsim/requests", [&](const auto&, auto& res) {
    t_endpoint = "control";
    res.set_content(recorder.all().dump(), "application/json");
  });
  s.Put("/_hubsim/faults", [&](const auto& req, auto& res) {
    t_endpoint = "control";
    auto j = json::parse(req.body, nullptr, false);
    // Only a JSON object replaces the faults; an array or unparsable text gets 400 and leaves them
    // unchanged.
    if (!j.is_object()) {
      res.status = 400;
      return;
    }
    ctx.state.saveFaults(j);
    res.status = 204;
  });

  // A Hub behind an institution's proxy: direct requests are refused when switched on.
  s.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // PAC files are fetched directly, as on an institution's network.
    const bool pac = req.path.size() > 4 && req.path.compare(req.path.size() - 4, 4, ".pac") == 0;
    // PAC files, control requests and requests already carrying a Via header always reach their
    // routes; faults are read per request, so "require-via" takes effect without a restart.
    if (pac || req.path.rfind("/_hubsim/", 0) == 0 || req.has_header("Via"))
      return httplib::Server::HandlerResponse::Unhandled;
    const auto all = ctx.state.faults();
    if (!all.contains("all") || !all["all"].is_object() || !all["all"].value("require-via", false))
      return httplib::Server::HandlerResponse::Unhandled;
    t_endpoint = "refused";
    res.status = 403;
    res.set_content("Direct requests are refused: go through the proxy.", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  s.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    // The logger runs after each response and decrypts the body again, so any envelope form body
    // is logged with its plaintext, whatever route it reached.
    std::optional<json> decrypted = openForm(ctx, req.body);
    recorder.record(req, res.status, t_endpoint.empty() ? "unknown" : t_endpoint, decrypted);
    // Clearing keeps the next request on this thread from inheriting the name; requests no handler
    // named are logged as "unknown".
    t_endpoint.clear();
  });

  int port = options.port;
  if (port == 0) {
    // bind_to_any_port returns the chosen port or a negative value; a failed fixed bind is mapped
    // to -1 so both fail the check below.
    port = s.bind_to_any_port("127.0.0.1");
  } else if (!s.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "hubsim: cannot listen on 127.0.0.1\n";
    return 1;
  }
  ctx.base = std::string(options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  ctx.state.saveServerUrl(ctx.base);
  if (options.portFile) {
    // Writing to a temporary file and renaming it means a reader polling for the port file never
    // sees it half written.
    auto tmp = options.portFile->string() + ".tmp";
    std::ofstream(tmp) << port << '\n';
    std::filesystem::rename(tmp, *options.portFile);
  }
  stopOnSignal(s);
  std::cout << "hubsim listening on " << ctx.base << std::endl;
  s.listen_after_bind();
  return 0;
}

}  // namespace hubsim
