// Stand-in for macOS "defaults", enough for the admin configuration writes:
//   defaults write <file> <key> -dict-add <k> [-string|-int|-integer|-bool|-boolean|-float] <v> ...
// Adds the pairs to the dictionary <key> of the property list <file>, creating the file and
// the dictionary when missing and keeping the dictionary's other entries. Untyped values are
// stored as text. Exit 0 on success, 1 on any error (message on standard error).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"

namespace {

using nlohmann::json;

// Prints the message with the tool's prefix and gives back exit status 1, so callers can return it
// directly.
int fail(const std::string& message) {
  std::fprintf(stderr, "defaults: %s\n", message.c_str());
  return 1;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isTypeOption(const std::string& arg) {
  return arg == "-string" || arg == "-int" || arg == "-integer" || arg == "-bool" || arg == "-boolean" ||
         arg == "-float";
}

// Gives the JSON value for one typed argument, or nothing when the text does not fully parse; any
// type other than the int, float and bool spellings keeps the text as a string.
std::optional<json> typedValue(const std::string& type, const std::string& text) {
  try {
    if (type == "-int" || type == "-integer") {
      std::size_t used = 0;
      // The whole text must be consumed: "12abc" stops after 2 of 5 characters and is refused,
      // while "abc" or an out-of-range number throws and is caught below.
      const long long value = std::stoll(text, &used);
      if (used != text.size()) return std::nullopt;
      return json(value);
    }
    if (type == "-float") {
      std::size_t used = 0;
      const double value = std::stod(text, &used);
      if (used != text.size()) return std::nullopt;
      return json(value);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Case is ignored, so "YES", "True" and "1" all give true; anything else, such as "on", is
  // refused.
  if (type == "-bool" || type == "-boolean") {
    const std::string l = lowered(text);
    if (l == "yes" || l == "true" || l == "1") return json(true);
    if (l == "no" || l == "false" || l == "0") return json(false);
    return std::nullopt;
  }
  return json(text);
}

int write(const std::vector<std::string>& args) {
  // args: <file> <key> -dict-add <pairs...>
  if (args.size() < 5 || args[2] != "-dict-add") {
    return fail("only 'write <file> <key> -dict-add <key> <value> ...' is supported");
  }
  std::string file = args[0];
  if (file.empty() || file.front() != '/') return fail("the domain must be an absolute file path: " + file);
  // "/etc/app" becomes "/etc/app.plist"; a name already ending in ".plist" is kept as given.
  if (file.size() < 6 || file.compare(file.size() - 6, 6, ".plist") != 0) file += ".plist";
  const std::string& key = args[1];

  // Every pair is parsed before the file is read, so a bad value fails without touching the
  // property list.
  json pairs = json::object();
  for (std::size_t i = 3; i < args.size();) {
    const std::string& name = args[i++];
    std::string type = "-string";
    // A type option is only taken right after a name. With "a -int 5 b yes", a becomes 5 and b
    // becomes the text "yes".
    if (i < args.size() && isTypeOption(args[i])) type = args[i++];
    if (i >= args.size()) return fail("key '" + name + "' has no value");
    auto value = typedValue(type, args[i++]);
    if (!value) return fail("value of '" + name + "' is not a valid " + type.substr(1));
    // A name given twice keeps its last value.
    pairs[name] = std::move(*value);
  }

  json contents = json::object();
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto existing = lv::plist::readFile(file);
    // An existing file that does not parse into a dictionary fails here rather than being
    // replaced.
    if (!existing || !existing->is_object()) return fail("could not read the property list " + file);
    contents = std::move(*existing);
  }
  if (!contents.contains(key)) contents[key] = json::object();
  auto& dictionary = contents[key];
  if (!dictionary.is_object()) return fail("'" + key + "' is not a dictionary");
  // Only the given names are set; the dictionary's other entries stay as read.
  for (const auto& [name, value] : pairs.items()) dictionary[name] = value;
  if (!lv::plist::writeFileAtomically(file, contents)) return fail("could not write " + file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail("usage: defaults write <file> <key> -dict-add <key> <value> ...");
  const std::string verb = args.front();
  args.erase(args.begin());
  if (verb == "write") return write(args);
  return fail("verb '" + verb + "' is not supported by this stand-in");
}
