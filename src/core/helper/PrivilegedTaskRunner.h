#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

// Authorisation statuses of the system's prompt, as the Mac names them.
inline constexpr std::int32_t errAuthorizationDenied = -60005;
inline constexpr std::int32_t errAuthorizationCanceled = -60006;
inline constexpr std::int32_t errAuthorizationInternal = -60008;

struct PrivilegedResult {
  std::int32_t authorizationStatus = 0;  // 0: authorised; otherwise an errAuthorization value
  int toolStatus = -1;                   // exit status of the tool, when it ran
  std::string output;                    // the tool's standard output, when it ran
  std::string errorOutput;               // what it said on standard error (why it refused)
};

// Runs one tool as root after the system's administrator prompt, and waits for it.
class PrivilegedTaskRunner {
 public:
  virtual ~PrivilegedTaskRunner() = default;
  virtual PrivilegedResult runAsRoot(const std::string& tool,
                                     const std::vector<std::string>& arguments) = 0;
  // The same with `input` on the tool's standard input, so that root runs exactly the
  // bytes the caller holds (a script for "/bin/sh -s"). A runner that cannot feed input
  // runs nothing and answers errAuthorizationInternal.
  virtual PrivilegedResult runAsRootWithInput(const std::string& tool,
                                              const std::vector<std::string>& arguments,
                                              const std::string& input);
};

// pkexec under polkit (LUMIVANE_PKEXEC, default "/usr/bin/pkexec"): a dismissed prompt
// is errAuthorizationCanceled, a refusal errAuthorizationDenied.
class PkexecTaskRunner final : public PrivilegedTaskRunner {
 public:
  PrivilegedResult runAsRoot(const std::string& tool,
                             const std::vector<std::string>& arguments) override;
  PrivilegedResult runAsRootWithInput(const std::string& tool, const std::vector<std::string>& arguments,
                                      const std::string& input) override;
};

}  // namespace lv
