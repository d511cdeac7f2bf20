// envelope encrypt|decrypt, request canonical, request inspect.
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "core/crypto/AesCrypto.h"
#include "core/crypto/Base64.h"
#include "core/wire/JsonSerialiser.h"
#include "core/wire/PortalUrl.h"

namespace lvctl {
namespace {

// One instance backs the three --password options and the URL. Only one subcommand runs per
// invocation, so they do not clash.
struct EnvelopeArgs {
  std::string password;
  std::string url;
};

std::string readStandardInput() {
  // Reads standard input to its end, byte for byte, with nothing trimmed or converted.
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Base64 text piped in usually ends with the line ending of the tool or shell that wrote it;
// that is not part of the text. Anything inside the text is left for the strict decoder.
std::string_view withoutFinalLineEnding(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // For example, "QUJD\r\n" becomes "QUJD", while a line ending in the middle of the text stays
  // and makes the strict decode fail.
  return text;
}

// count() tells whether --password was given on the command line at all. Only when it was not is
// the seed password used.
std::string chosenPassword(const CLI::Option* option, const EnvelopeArgs& args) {
  return option->count() > 0 ? args.password : lv::AesCrypto::seedPassword();
}

int fail(std::string_view message) {
  std::cerr << "lvctl: " << message << '\n';
  return 1;
}

int encrypt(const std::string& password) {
  // The whole of standard input is the plaintext, and the envelope is printed as one Base64 line
  // with a line ending.
  auto text = lv::AesCrypto::encryptToBase64(readStandardInput(), password);
  if (!text) return fail("encryption failed");
  std::cout << *text << '\n';
  // A flush that fails, for example into a closed pipe, turns into exit status 1 even though the
  // text was produced.
  return std::cout.flush() ? 0 : 1;
}

int decrypt(const std::string& password) {
  const std::string input = readStandardInput();
  auto ciphertext = lv::base64::decodeStrict(withoutFinalLineEnding(input));
  if (!ciphertext) return fail("input is not Base64 text (standard alphabet, padded, one line)");
  auto plaintext = lv::AesCrypto::aesDecrypt(*ciphertext, password);
  if (!plaintext) return fail("input does not decrypt with this password (or is damaged)");
  // Written with an explicit size, so plaintext holding NUL bytes comes through whole, with no
  // line ending added.
  std::cout.write(plaintext->data(), static_cast<std::streamsize>(plaintext->size()));
  return std::cout.flush() ? 0 : 1;
}

int canonical() {
  // The null callback and false disable exceptions: bad input gives a discarded value, which is
  // tested next, instead of throwing.
  const auto object = nlohmann::json::parse(readStandardInput(), nullptr, false);
  if (object.is_discarded()) return fail("input is not JSON");
  if (!object.is_object()) return fail("input is not a JSON object");
  auto text = lv::JsonSerialiser::getJsonString(object);
  if (!text) return fail("the object has no canonical text (not UTF-8 or nested too deeply)");
  // No line ending: the output is the exact text a signature covers.
  std::cout << *text;
  return std::cout.flush() ? 0 : 1;
}

int inspect(const std::string& url, const std::string& password) {
  // The scheme prefix is removed and the rest must be strict Base64; no whitespace or line ending
  // is trimmed here.
  auto ciphertext = lv::base64::decodeStrict(lv::trimTessarineProtocolPrefix(url));
  if (!ciphertext) return fail("the request text after \"tessarinehub://\" is not strict Base64");
  auto plaintext = lv::AesCrypto::aesDecrypt(*ciphertext, password);
  if (!plaintext) return fail("the request does not decrypt with this password");
  auto request = lv::JsonSerialiser::getJsonRequest(*plaintext);
  if (!request)
    return fail("the decrypted request is not a JSON object whose client-action-request has message-format 1.0 or 1.1");
  // Reaching this point means getJsonRequest accepted the text, and the member and its
  // message-format are read without further checks.
  const auto& inner = (*request)["client-action-request"];
  auto text = lv::JsonSerialiser::getJsonString(inner);
  if (!text) return fail("the client-action-request has no canonical text");
  // A string action is printed bare, any other JSON type as its JSON text, and a missing one as
  // "(none)".
  const auto action = inner.find("action");
  std::cout << "message-format: " << inner["message-format"].get<std::string>() << '\n'
            << "action: " << (action == inner.end() ? "(none)" : action->is_string() ? action->get<std::string>() : action->dump())
            << '\n'
            << "action code: " << static_cast<int>(lv::JsonSerialiser::getRequestType(*request)) << '\n'
            << "canonical text: " << *text << '\n';
  return std::cout.flush() ? 0 : 1;
}

// Failures end as a message and exit status 1, never as an exception out of the command.
template <typename Command>
int guarded(Command command) {
  try {
    // Only std::exception and its subclasses are caught; the command's own failures already return
    // 1 through fail.
    return command();
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  }
}

void addEnvelopeCommands(CLI::App& app, Globals& globals) {
  auto args = std::make_shared<EnvelopeArgs>();
  const char* passwordHelp = "password of the envelope (default: the seed password)";

  auto* envelope = app.add_subcommand("envelope", "encrypt or decrypt a message envelope");
  envelope->require_subcommand(1);
  auto* enc = envelope->add_subcommand("encrypt", "standard input to Base64 envelope text on standard output");
  auto* encPassword = enc->add_option("--password", args->password, passwordHelp);
  // The option pointer is captured so its count can be read when the callback runs, after parsing.
  enc->callback([&globals, args, encPassword] { globals.exitCode = guarded([&] { return encrypt(chosenPassword(encPassword, *args)); }); });
  auto* dec = envelope->add_subcommand("decrypt", "Base64 envelope text on standard input to plaintext");
  auto* decPassword = dec->add_option("--password", args->password, passwordHelp);
  dec->callback([&globals, args, decPassword] { globals.exitCode = guarded([&] { return decrypt(chosenPassword(decPassword, *args)); }); });

  auto* request = app.add_subcommand("request", "portal request texts");
  request->require_subcommand(1);
  auto* canon = request->add_subcommand("canonical", "JSON object on standard input to its canonical text");
  // canonical takes no arguments, so it is passed to guarded as it is.
  canon->callback([&globals] { globals.exitCode = guarded(canonical); });
  auto* insp = request->add_subcommand("inspect", "decrypt and parse a portal URL as the agent does");
  // Required positional argument; the help text shows the expected shape of the URL.
  insp->add_option("URL", args->url, "tessarinehub://<Base64 text>")->required();
  auto* inspPassword = insp->add_option("--password", args->password, passwordHelp);
  insp->callback([&globals, args, inspPassword] {
    globals.exitCode = guarded([&] { return inspect(args->url, chosenPassword(inspPassword, *args)); });
  });
}

static const bool registered = registerCommands(addEnvelopeCommands);

}  // namespace
}  // namespace lvctl
