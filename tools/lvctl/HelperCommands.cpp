// lvctl helper send TEXT: one request to the privileged helper, as the agent sends it.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "core/helper/HelperClient.h"
#include "platform/Paths.h"

namespace {

// Exit status when the helper sent nothing back (refused, "no reply", or unreachable).
constexpr int kNoReply = 3;

void addHelperCommands(CLI::App& app, lvctl::Globals& globals) {
  auto* helper = app.add_subcommand("helper", "talk to the privileged helper");
  helper->require_subcommand(1);
  auto* send = helper->add_subcommand(
      "send", "send a command document or shell line; reply on stdout, retval on stderr");
  // Held by shared pointers because the options write into them during parsing and the callback
  // reads them later.
  auto text = std::make_shared<std::string>();
  auto socket = std::make_shared<std::string>();
  send->add_option("TEXT", *text, "the request text")->required();
  send->add_option("--socket", *socket, "the helper's socket (default: LUMIVANE_HELPER_SOCKET "
                                        "or <root>/var/run/com.lv.uk.VaneHelper.sock)");
  send->callback([&globals, text, socket] {
    lvctl::applyRoot(globals);
    // Without --socket, the socket path comes from the environment paths, which applyRoot has just
    // pointed at --root.
    std::string path = socket->empty() ? lv::Paths::fromEnvironment()->helperSocket().string()
                                       : *socket;
    auto& manager = lv::Jobblessamanager::sharedManager();
    // The connection is made on the process-wide manager, with the process root set by applyRoot
    // above.
    manager.createConnection(path, lv::Paths::processRoot());
    std::int64_t retval = 0;
    // retval is filled in by the send. An empty reply leaves nothing printed and exits with
    // kNoReply.
    auto reply = manager.sendSudoCommand(*text, retval);
    if (!reply) {
      globals.exitCode = kNoReply;
      return;
    }
    // The reply goes to stdout and retval to stderr, so stdout carries only the helper's reply
    // text.
    std::cout << *reply << std::flush;
    std::cerr << "retval " << retval << std::endl;
    globals.exitCode = 0;
  });
}

const bool registered = lvctl::registerCommands(addHelperCommands);

}  // namespace
