// The agent's executable `Lumivane`: small, linked to nothing of the agent's. It checks its
// environment first and, when it holds a variable a client of root may not carry, executes
// itself again without it, which costs only this small program. Then it loads the agent
// from the bundle's Frameworks folder: the agent's libraries are loaded, and their
// initialisers run, only in a clean environment.
#include "platform/ClientEnvironment.h"
#include "platform/ProgramLibrary.h"

int main(int argc, char** argv) {
  lv::restartWithAllowedEnvironment(argc, argv, lv::clientServesTestRoot(argc, argv), lv::printDroppedVariables);
  return lv::runProgramLibrary("LumivaneAgent", "lumivaneAgentMain", argc, argv);
}
