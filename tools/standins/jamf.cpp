// Stand-in for the Jamf tool: speaks the verbs the helper uses ("policy -id ID
// -username NAME", "recon", "version", "checkjssconnection -retry 3") and prints output
// like the real tool's. Tests script it:
//   LUMIVANE_JAMF_OUTPUT  a file whose contents are printed instead of the default text
//   LUMIVANE_JAMF_RECORD  a file to which each call's arguments are appended as one JSON
//                         array a line
//   LUMIVANE_JAMF_POLICIES the policy ids that exist, separated by commas; another id is
//                         answered "No policies were found for the ID". Unset: every id exists.
//   LUMIVANE_JAMF_DELAY   seconds (a decimal number) each call takes before it answers, as a
//                         real policy or inventory update does
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/Settings.h"

namespace {

bool policyExists(const std::string& id) {
  const std::string known = lv::setting("LUMIVANE_JAMF_POLICIES", "");
  if (known.empty()) return true;
  std::stringstream list(known);
  for (std::string item; std::getline(list, item, ',');)
    if (item == id) return true;
  return false;
}

void takeAWhile() {
  const std::string delay = lv::setting("LUMIVANE_JAMF_DELAY", "");
  if (delay.empty()) return;
  try {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(delay)));
  } catch (const std::exception&) {
    std::cerr << "jamf: LUMIVANE_JAMF_DELAY is not a number of seconds\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string record = lv::setting("LUMIVANE_JAMF_RECORD", "");
  if (!record.empty()) {
    std::ofstream out(record, std::ios::app);
    out << nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
  takeAWhile();
  const std::string scripted = lv::setting("LUMIVANE_JAMF_OUTPUT", "");
  if (!scripted.empty()) {
    std::ifstream in(scripted, std::ios::binary);
    std::cout << in.rdbuf();
    return 0;
  }
  if (!arguments.empty() && arguments[0] == "recon") {
    std::cout << "Retrieving inventory preferences from https://jamf.invalid/...\n"
                 "Finding extension attributes...\n"
                 "Submitting data to https://jamf.invalid/...\n"
                 "<computer_id>1</computer_id>\n";
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "version") {
    std::cout << "version=10.49.0\n";
    return 0;
  }
  if (arguments.size() == 3 && arguments[0] == "checkjssconnection" && arguments[1] == "-retry") {
    std::cout << "Checking availability of https://jamf.invalid/...\nThe JSS is available.\n";
    return 0;
  }
  if (arguments.size() == 5 && arguments[0] == "policy" && arguments[1] == "-id" &&
      arguments[3] == "-username") {
    std::cout << "Checking for policy ID " << arguments[2] << "...\n";
    if (!policyExists(arguments[2])) {
      std::cout << "No policies were found for the ID " << arguments[2] << ".\n";
      return 0;
    }
    std::cout << "Executing Policy " << arguments[2] << "\n"
              << "Submitting log to https://jamf.invalid/\n";
    return 0;
  }
  std::cerr << "jamf: unknown command\n";
  return 1;
}
