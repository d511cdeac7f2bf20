#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "State.h"

namespace httplib {
struct Request;
struct Response;
}

namespace hubsim {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool drop = false;  // send the headers, then close before the body
};

// A served file's bytes, mapped from disk so a large file is never copied into memory.
class FileBytes {
 public:
  // Nothing when the file cannot be read.
  static std::shared_ptr<const FileBytes> map(const std::filesystem::path& path);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  FileBytes(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

struct FailureDefault {
  int code = 0;
  std::string message;
};

// The faults switched on for one endpoint ("institution", "keys", "version", "message",
// "validation", "vpp", "download"), read from faults.json when a request arrives.
// Members of a fault:
//   status           HTTP status of an otherwise normal reply
//   body             raw reply body instead of the normal one (e.g. "{}" or "<html>")
//   drop             true: headers, then the connection closes
//   result           "result" value; null removes it
//   code, message    "code" and "message" of a failure's "response-data"
//   response-data    replaces "response-data" (any JSON)
//   plaintext        text encrypted instead of the institution or versioning document
//   lumivane-url     institution data value (any JSON, null included)
//   kid, thumbprint  replace "kid" / "xt#S256" of the first key record
//   remove           member removed from the first key record
//   keys             replaces the "keys" array
//   slow-ms          download: pause after every 16 KiB
//   interrupt-after  download: close every answer once the body reaches this byte of the file
//   cut-at           download: close the first answer that reaches this byte of the file
//                    ("cut-times": the first that many answers; 1 when not given)
//   then-file        download: once an answer was cut, this file of the files folder is
//                    served in its place (the entity changes between two answers)
//   no-ranges        download: Range and If-Range ignored, the whole body every time
//   no-validator     download: neither ETag nor Last-Modified
//   no-length        download: chunked, without Content-Length
//   without          version: dotted path taken out of the versioning document
//                    (e.g. "app-manager-mac.download-urls.x64")
//   file             download: this file of the files folder is served in place of the one asked
//                    for (e.g. a package signed by another team)
//   require-via      endpoint "all": requests without a Via header (that is, not through a
//                    proxy) are refused with 403
class Fault {
 public:
  Fault(const State& state, const std::string& endpoint);

  // An envelope {outer: {"result", "response-data"}}; success when successData is given.
  Reply envelope(const std::string& outer, std::optional<nlohmann::json> successData,
                 const std::string& messageKey, const FailureDefault& failure) const;
  void patchOuter(const std::string& outer, nlohmann::json& reply) const;
  void patchInstitutionData(nlohmann::json& data) const;
  void patchKeys(nlohmann::json& keys) const;
  std::optional<std::string> plaintext() const;
  void patchVersioning(nlohmann::json& doc) const;
  // The file to serve in place of `asked`: "file", or "then-file" once an answer was cut.
  std::string file(const std::string& asked) const;
  Reply apply(Reply reply) const;
  // The file's bytes, or the range the request asks for when its If-Range (if any) still
  // names this entity; `identity` tells entities apart (their ETag).
  void serveFile(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const FileBytes> content,
                 const std::string& identity, std::int64_t modified) const;

 private:
  nlohmann::json f_;
};

}  // namespace hubsim
