/*
 * Tests the support archive, which gathers log files from fixed sources into one zip in a chosen
 * folder, and the collector flow that asks for a folder, writes the archive on a background queue,
 * then reveals the folder or shows an alert. Files are written beneath a temporary root, and the
 * Paths object is built on that root with a fixed console user, so every source resolves inside
 * it. Each archive is read back by python3's zipfile in a child process, apart from the code that
 * wrote it. Collector tests run the background queue and the main run loop by hand.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/support/SupportArchive.h"
#include "agent/support/SupportDataCollector.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/RunLoop.h"
#include "support/RecordingFrontEnd.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::TempRoot;

// Absolute-looking paths that TempRoot places beneath its root. The library folder lies inside the
// home folder.
constexpr const char* kHome = "/Users/ada";
constexpr const char* kLibrary = "/Users/ada/Library";

// Paths that resolve home and library under the test root for a fixed console user.
std::shared_ptr<lv::Paths> pathsUnder(const TempRoot& root) {
  return std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
}

// The archive as an independent reader sees it: Python's zipfile, every entry's name,
// compression method, flags and content, after its own CRC check of the whole archive, with
// the sizes that deflate at levels 6 (zlib's default) and 9 give each entry's content.
json readWithPython(const fs::path& archive) {
  // The raw deflate settings (wbits -15, memLevel 8) give sizes comparable to a zip entry's
  // compressed size. testzip returns the first bad entry's name, or None, which prints as null.
  // Latin-1 decoding maps each byte to exactly one character.
  const char* script = R"(
import json, sys, zipfile, zlib
def deflated(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
    return len(c.compress(data) + c.flush())
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "entries": [
        {"name": i.filename, "method": i.compress_type, "content": z.read(i).decode("latin-1"),
         "flags": i.flag_bits, "size": i.compress_size,
         "level9size": deflated(z.read(i), 9), "level6size": deflated(z.read(i), 6)}
        for i in z.infolist()]}))
)";
  lv::PosixProcessRunner runner;
  // The script runs through -c and receives the archive path as argv[1]. Stderr is captured so
  // that a failing run shows its message.
  const auto result = runner.run("python3", {"-c", script, archive.string()}, {.captureStderr = true});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  // With exceptions disabled, unparsable output gives a discarded value rather than throwing out
  // of the helper.
  return json::parse(result.output, nullptr, false);
}

std::vector<std::string> names(const json& read) {
  std::vector<std::string> out;
  // Keeps the order of the archive's central directory, so tests can check entry order.
  for (const auto& e : read["entries"]) out.push_back(e["name"]);
  return out;
}

std::string content(const json& read, const std::string& name) {
  for (const auto& e : read["entries"])
    if (e["name"] == name) return e["content"];
  // A placeholder, so that a missing entry fails the comparison with a readable value.
  return "(missing)";
}

TEST(SupportArchive, TheFiveSourcesInOrderDeflatedFlatAndWithoutLosingADuplicate) {
  TempRoot root;
  const std::string lib = kLibrary;
  // Sources are filtered as follows. In the home folder only matching .log files directly in it
  // are taken. In the container only the one named log is taken. Any file found recursively in the
  // log folders is taken.
  root.write(lib + "/Logs/Lumivane/com.lv.uk.Lumivane 2026-12-14.log", "agent log\n");
  root.write(lib + "/Logs/Lumivane/old/com.lv.uk.Lumivane 2026-12-01.log", "older agent log\n");
  root.write(lib + "/Logs/VMware Horizon Client/horizon.log", "top horizon\n");
  root.write(lib + "/Logs/VMware Horizon Client/2026/12/horizon.log", "nested horizon\n");
  root.write(lib + "/Logs/VMware Horizon Client/2026/usb.txt", "usb\n");
  root.write(lib + "/Logs/Omnissa Horizon Client/omnissa.log", "omnissa\n");
  root.write(std::string(kHome) + "/com.microsoft.rdc.log", "rdc\n");
  root.write(std::string(kHome) + "/com.microsoft.rdc.txt", "not a log\n");
  root.write(std::string(kHome) + "/other.log", "not microsoft\n");
  root.write(std::string(kHome) + "/Documents/com.microsoft.deep.log", "not directly in home\n");
  root.write(lib + "/Containers/com.2X.Client.Mac/Data/ParallelsClient.log", "parallels\n");
  root.write(lib + "/Containers/com.2X.Client.Mac/Data/other.log", "other\n");
  // A link is not followed out of a log folder.
  root.write("/etc/secret", "secret\n");
  // The link points outside the log folder, and no entry for it appears in the expected names.
  fs::create_symlink(root / "/etc/secret", root / (lib + "/Logs/Lumivane/link.log"));

  const auto folder = root / "/Users/ada/Desktop";
  fs::create_directories(folder);
  lv::SupportArchive archive(pathsUnder(root));
  ASSERT_EQ(archive.writeInto(folder), std::nullopt);

  const auto read = readWithPython(folder / "Lumivane.zip");
  // Null means zipfile found no entry whose CRC failed.
  EXPECT_TRUE(read["bad"].is_null());
  // Each source's files go flat under the source's folder prefix. The second horizon.log, from the
  // nested folder, is renamed with a " 2" suffix rather than overwriting the first.
  EXPECT_EQ(names(read), (std::vector<std::string>{
                             "Lumivane Client/com.lv.uk.Lumivane 2026-12-14.log",
                             "Lumivane Client/com.lv.uk.Lumivane 2026-12-01.log",
                             "VMWare/horizon.log",
                             "VMWare/usb.txt",
                             "VMWare/horizon 2.log",
                             "Omnissa/omnissa.log",
                             "Remote Desktop/com.microsoft.rdc.log",
                             "Parallels/ParallelsClient.log",
                         }));
  for (const auto& e : read["entries"]) {
    EXPECT_EQ(e["method"], 8) << e["name"] << " is deflated";
    // Deflate records its level in bits 1-2 of the flags: "maximum" is 8 or 9, and the
    // compressed size is the one level 9 gives.
    EXPECT_EQ(e["flags"].get<int>() & 6, 2) << e["name"];
    // The compressed size must match what deflate at level 9 gives for the same content.
    EXPECT_EQ(e["size"], e["level9size"]) << e["name"];
  }
  EXPECT_EQ(content(read, "VMWare/horizon.log"), "top horizon\n");
  EXPECT_EQ(content(read, "VMWare/horizon 2.log"), "nested horizon\n");
  EXPECT_EQ(content(read, "Lumivane Client/com.lv.uk.Lumivane 2026-12-01.log"), "older agent log\n");
  EXPECT_EQ(content(read, "Parallels/ParallelsClient.log"), "parallels\n");

  // Nothing of the temporary name stays behind.
  std::vector<std::string> left;
  // Only the final archive may remain in the folder.
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Lumivane.zip"});
}

// A log of some size, where the default level and the highest give different sizes, is
// stored at the highest.
TEST(SupportArchive, ALargeLogIsDeflatedAtTheHighestLevel) {
  TempRoot root;
  static const char* const kWords[] = {"helper", "download", "install", "Lumivane", "status", "request", "failed",
                                       "completed", "2026-12-14", "info", "error", "image", "attach"};
  std::string log;
  // A fixed-seed linear congruential sequence gives the same 20000 words on every run, so the
  // level-6 and level-9 sizes stay stable. The uint32 multiplication wraps modulo 2^32, which the
  // modulo 2^31 then reduces consistently.
  std::uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = (x * 1103515245u + 12345u) % (1u << 31);
    log += kWords[x % std::size(kWords)];
    // About one word in seven ends a line.
    log += x % 7 == 0 ? '\n' : ' ';
  }
  root.write(std::string(kLibrary) + "/Logs/Lumivane/com.lv.uk.Lumivane 2026-12-14.log", log);
  const auto folder = root / "/Users/ada/Desktop";
  fs::create_directories(folder);
  ASSERT_EQ(lv::SupportArchive(pathsUnder(root)).writeInto(folder), std::nullopt);

  const auto read = readWithPython(folder / "Lumivane.zip");
  ASSERT_EQ(read["entries"].size(), 1u);
  const auto& entry = read["entries"][0];
  // Guards the test's own premise. If both levels gave the same size, the next check would prove
  // nothing.
  ASSERT_NE(entry["level6size"], entry["level9size"]) << "the content tells the levels apart";
  EXPECT_EQ(entry["size"], entry["level9size"]);
  EXPECT_EQ(entry["content"], log);
}

// The archive is the user's file: its mode is what their umask gives a new file.
TEST(SupportArchive, TheArchiveTakesTheModeTheUsersUmaskGives) {
  TempRoot root;
  root.write(std::string(kLibrary) + "/Logs/Lumivane/agent.log", "agent log\n");
  const auto folder = root / "/Users/ada/Desktop";
  fs::create_directories(folder);
  lv::SupportArchive archive(pathsUnder(root));
  // For example, mask 022 gives 0644, 077 gives 0600, 002 gives 0664 and 0 gives 0666. The same
  // archive object writes each time, replacing the previous file.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    const auto error = archive.writeInto(folder);
    ::umask(previous);
    ASSERT_EQ(error, std::nullopt);
    struct stat st{};
    ASSERT_EQ(::stat((folder / "Lumivane.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// One present source gives exactly one entry. A root with no sources at all still gives a
// readable, empty archive.
TEST(SupportArchive, MissingSourcesAddNothing) {
  TempRoot root;
  root.write(std::string(kLibrary) + "/Logs/Lumivane/agent.log", "agent\n");
  const auto folder = root / "/out";
  fs::create_directories(folder);
  ASSERT_EQ(lv::SupportArchive(pathsUnder(root)).writeInto(folder), std::nullopt);
  EXPECT_EQ(names(readWithPython(folder / "Lumivane.zip")), std::vector<std::string>{"Lumivane Client/agent.log"});

  TempRoot empty;
  fs::create_directories(empty / "/out");
  ASSERT_EQ(lv::SupportArchive(pathsUnder(empty)).writeInto(empty / "/out"), std::nullopt);
  EXPECT_TRUE(names(readWithPython(empty / "/out/Lumivane.zip")).empty()) << "an empty archive, not an error";
}

TEST(SupportArchive, ReplacesAnEarlierArchiveWhole) {
  TempRoot root;
  root.write(std::string(kLibrary) + "/Logs/Lumivane/agent.log", "agent\n");
  const auto folder = root / "/out";
  // A non-zip file of 100000 bytes sits where the archive goes. The result holds only the new
  // entry, so none of the old bytes were kept.
  root.write("/out/Lumivane.zip", std::string(100000, 'x'));
  ASSERT_EQ(lv::SupportArchive(pathsUnder(root)).writeInto(folder), std::nullopt);
  EXPECT_EQ(names(readWithPython(folder / "Lumivane.zip")), std::vector<std::string>{"Lumivane Client/agent.log"});
}

TEST(SupportArchive, AFolderThatCannotTakeTheArchiveIsAnErrorAndLeavesNothing) {
  TempRoot root;
  root.write(std::string(kLibrary) + "/Logs/Lumivane/agent.log", "agent\n");
  // A file where the folder should be: no user, root included, can write into it.
  const auto notAFolder = root.write("/out", "a file\n");
  const auto failure = lv::SupportArchive(pathsUnder(root)).writeInto(notAFolder);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  // The failed write left the file in the folder's place untouched.
  EXPECT_EQ(root.read("/out"), "a file\n");
  EXPECT_TRUE(lv::SupportArchive(pathsUnder(root)).writeInto(root / "/missing").has_value())
      << "a folder that does not exist";
}

// ---- the "Collect Support Data" flow

struct Collection {
  // Each collection has one log to archive and starts with the status window visible, so tests can
  // see it hide.
  Collection() {
    root.write(std::string(kLibrary) + "/Logs/Lumivane/agent.log", "agent\n");
    model.setWindowVisibleValue(true);
  }
  lv::SupportDataCollector& collector() {
    // Built on first call and reused. The scheduler lambda posts each task onto the test's
    // background queue, and the reveal callback records the folder it is given.
    if (!collector_)
      collector_ = std::make_unique<lv::SupportDataCollector>(
          frontEnd, controller, loop, [this](lv::Task task) { queue.async(std::move(task)); },
          lv::SupportArchive(pathsUnder(root)), [this](const fs::path& folder) { revealed.push_back(folder); });
    return *collector_;
  }
  void finish() {
    // The queue drains first so the background write finishes. Only then can the run loop run the
    // main-thread completion that clears busy and reveals the folder or shows the alert.
    queue.drain();
    loop.runPending();
  }

  TempRoot root;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::BackgroundQueue queue{"test.supportData"};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  std::vector<fs::path> revealed;
  // Declared last, so it is destroyed first, before the objects it refers to.
  std::unique_ptr<lv::SupportDataCollector> collector_;
};

TEST(SupportDataCollector, ChosenFolderGetsTheArchiveOffTheMainThreadAndIsRevealed) {
  Collection c;
  const auto folder = c.root / "/Users/ada/Desktop";
  fs::create_directories(folder);
  c.frontEnd.folderAnswer = folder;
  c.collector().copyLogFiles();
  ASSERT_EQ(c.frontEnd.panels.size(), 1u);
  EXPECT_EQ(c.frontEnd.panels[0].prompt, "Select Destination Folder");
  EXPECT_TRUE(c.frontEnd.panels[0].canCreateDirectories);
  EXPECT_FALSE(c.model.windowVisibleValue()) << "the status window hides once the panel is answered";
  // When copyLogFiles returns, the write is only queued: busy is on and nothing has been revealed
  // yet.
  EXPECT_EQ(c.frontEnd.busy, std::vector<bool>{true});
  EXPECT_TRUE(c.revealed.empty());
  c.finish();
  EXPECT_EQ(c.frontEnd.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(c.revealed, std::vector<fs::path>{folder});
  EXPECT_TRUE(fs::exists(folder / "Lumivane.zip"));
  EXPECT_TRUE(c.frontEnd.alerts.empty());
}

TEST(SupportDataCollector, CancelHidesTheWindowAndWritesNothing) {
  Collection c;
  // No folder answer is set, so the panel comes back cancelled.
  c.collector().copyLogFiles();
  c.finish();
  EXPECT_FALSE(c.model.windowVisibleValue());
  // A cancelled panel never sets the busy state.
  EXPECT_TRUE(c.frontEnd.busy.empty());
  EXPECT_TRUE(c.revealed.empty());
  std::size_t archives = 0;
  for (const auto& entry : fs::recursive_directory_iterator(c.root.path()))
    archives += entry.path().filename().string().find("Lumivane.zip") != std::string::npos;
  EXPECT_EQ(archives, 0u);
}

TEST(SupportDataCollector, AnOpenPanelIsLeftToTheUser) {
  Collection c;
  c.frontEnd.folderPanelVisible = true;
  c.collector().copyLogFiles();
  EXPECT_TRUE(c.frontEnd.panels.empty()) << "no second panel";
  // With a panel already open, the collector brings a window forward once instead of opening a
  // second panel.
  EXPECT_EQ(c.frontEnd.frontCount, 1);
  EXPECT_FALSE(c.model.windowVisibleValue());
}

TEST(SupportDataCollector, AFolderThatCannotBeWrittenGivesAnAlert) {
  Collection c;
  // The folder answer is a regular file, so the background write fails.
  c.frontEnd.folderAnswer = c.root.write("/not-a-folder", "x");
  c.collector().copyLogFiles();
  c.finish();
  ASSERT_EQ(c.frontEnd.alerts.size(), 1u);
  EXPECT_EQ(c.frontEnd.alerts[0].messageText, "The support data could not be saved");
  EXPECT_NE(c.frontEnd.alerts[0].informativeText.find("not-a-folder"), std::string::npos);
  EXPECT_TRUE(c.revealed.empty());
  // Busy is switched off again even though the write failed.
  EXPECT_EQ(c.frontEnd.busy, (std::vector<bool>{true, false}));
}

}  // namespace
