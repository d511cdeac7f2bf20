// signature verify: checks a portal signature by hand, with the agent's own check.
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "core/crypto/SignatureVerification.h"

namespace lvctl {
namespace {

struct VerifyArgs {
  std::string x;
  std::string signature;
};

// The message is standard input exactly as given: the canonical text a signature covers
// ("lvctl request canonical" prints it without a line ending).
int verify(const VerifyArgs& args) {
  const std::string message(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>{});
  const nlohmann::json key = {{"crv", "Ed25519"}, {"x", args.x}};
  const bool valid = lv::SignatureVerification().isSignatureValidWithValid(
      args.signature, message, key, "", [](const std::string& line) { std::cout << line << '\n'; });
  std::cout.flush();
  return valid ? 0 : 1;
}

void addSignatureCommands(CLI::App& app, Globals& globals) {
  auto args = std::make_shared<VerifyArgs>();
  auto* signature = app.add_subcommand("signature", "portal request signatures");
  signature->require_subcommand(1);
  auto* verifyCommand = signature->add_subcommand(
      "verify", "check an Ed25519 signature over the message on standard input; exit 0 valid, 1 not valid");
  verifyCommand->add_option("--x", args->x, "the institution's public key: \"x\" of its key record (Base64)")
      ->required();
  verifyCommand->add_option("--signature", args->signature, "the request's \"signature\" (Base64)")->required();
  verifyCommand->callback([&globals, args] { globals.exitCode = verify(*args); });
}

static const bool registered = registerCommands(addSignatureCommands);

}  // namespace
}  // namespace lvctl
