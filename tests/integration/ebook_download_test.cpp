// The agent's own download of an e-book that Jamf delivers as a file: from hubsim over real
// HTTP into the user's Downloads folder, then opened, or moved through the real helper.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/HeadlessAgent.h"

namespace lv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HeadlessAgent;
namespace fs = std::filesystem;

// 32 KiB: hubsim sends it in two pieces of 16 KiB.
std::string pdfBytes() {
  std::string bytes = "%PDF-1.4\n% a handbook\n";
  bytes.resize(32 * 1024, 'x');
  return bytes;
}

class EbookDownload : public ::testing::Test {
 protected:
  // A file that hubsim serves under /files/.
  void publish(const std::string& name, const std::string& bytes) {
    fs::create_directories(a.hub().stateDir() / "files");
    std::ofstream(a.hub().stateDir() / "files" / name, std::ios::binary) << bytes;
  }
  // The e-book launch with a file URL, run to its end.
  void launch(const std::string& url) {
    a.app().states().setLaunchingRequestReceivedState();
    a.runMain();
    mark = a.lineCount();
    a.inBackground([url](AppDelegate& app) {
      app.jamfEbookLaunch({{"application-type", "jamf-ebook"},
                           {"request-data", {{"resource_url", url}, {"resource_type", "file"}}}});
    });
    a.settle();
  }
  // The bar from the start of the download until the next state resets it to 0.
  std::vector<double> downloadProgress() const {
    std::vector<double> values;
    for (const auto& v : a.modelValues("progressBarValue", mark)) {
      if (v == 0) break;
      values.push_back(v.get<double>());
    }
    return values;
  }
  fs::path downloads() const { return a.root() / "/Users/student/Downloads"; }
  fs::path shared() const { return a.root() / "/Library/Application Support"; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  HeadlessAgent a;
  std::size_t mark = 0;
};

TEST_F(EbookDownload, APdfIsOpenedFromTheDownloadsFolderWithProgressAlongTheWay) {
  publish("handbook.pdf", pdfBytes());
  // A pause after each piece, so that half of the file is in before the rest comes.
  a.hub().fault("download", {"slow-ms=150"});
  launch(a.hub().url() + "/files/handbook.pdf");
  EXPECT_EQ(a.states(mark), (std::vector<std::string>{"setLaunchingRequestProcessedState",
                                                      "setLaunchPackageDeployingState"}));
  const auto values = downloadProgress();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 10);
  EXPECT_NE(std::find(values.begin(), values.end(), 40.0), values.end()) << testing::PrintToString(values);
  EXPECT_EQ(values.back(), 70) << testing::PrintToString(values);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << testing::PrintToString(values);
  EXPECT_EQ(a.lastModelValue("progressBarValue", mark), json(80.0)) << "the deploying state follows the download";

  // Handed on where it lies: no move, no hash check.
  EXPECT_EQ(read(downloads() / "handbook.pdf"), pdfBytes());
  EXPECT_FALSE(fs::exists(shared() / "handbook.pdf"));
  EXPECT_FALSE(a.log().contains("hash"));
  EXPECT_EQ(a.recordedLines(a.openRecord(), 1), std::vector<std::string>{(downloads() / "handbook.pdf").string()});
  EXPECT_TRUE(a.log().contains("Starting installation with the file at: " + (downloads() / "handbook.pdf").string()));
  // The document is open; the window goes.
  a.advanceMain(2s);
  EXPECT_FALSE(a.windowOnScreen());
}

TEST_F(EbookDownload, WithoutAnAnnouncedLengthTheBarWaitsAtTheStart) {
  publish("handbook.pdf", pdfBytes());
  a.hub().fault("download", {"no-length=true"});
  launch(a.hub().url() + "/files/handbook.pdf");
  EXPECT_EQ(downloadProgress(), std::vector<double>{10});
  EXPECT_EQ(a.lastModelValue("progressBarValue", mark), json(80.0));
  EXPECT_EQ(read(downloads() / "handbook.pdf"), pdfBytes());
}

TEST_F(EbookDownload, AnHttpErrorIsADownloadErrorAndLeavesTheFolderAsItWas) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "missing.pdf") << "an earlier copy";
  launch(a.hub().url() + "/files/missing.pdf");
  EXPECT_EQ(a.states(mark), (std::vector<std::string>{"setLaunchingRequestProcessedState",
                                                      "setDownloadFileErrorState"}));
  EXPECT_TRUE(a.log().contains("Failed to download file. Reason: HTTP status 404"));
  EXPECT_EQ(read(downloads() / "missing.pdf"), "an earlier copy");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(downloads())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"missing.pdf"}) << "no partial file stays behind";
}

TEST_F(EbookDownload, AnyOtherFileIsMovedThroughTheHelperAndCheckedAgainstTheBytesReceived) {
  const std::string bytes(70000, 'q');
  // The name arrives percent-encoded and holds a quote; it travels as a parameter of the
  // helper's named operation.
  publish("o'brien notes.bin", bytes);
  launch(a.hub().url() + "/files/o%27brien%20notes.bin");
  const auto moved = shared() / "o'brien notes.bin";
  EXPECT_FALSE(fs::exists(downloads() / "o'brien notes.bin"));
  EXPECT_FALSE(a.log().contains("File MD5 hash not matched."));
  EXPECT_TRUE(a.log().contains("Starting installation with the file at: " + moved.string()));
  EXPECT_NE(a.helper().log().find("\"command\": \"move_download\""), std::string::npos) << a.helper().log();
  // What the deploy request makes of a file it does not know is its own affair.
  EXPECT_EQ(a.states(mark).back(), "setDeployErrorState");
}

TEST_F(EbookDownload, AFileThatCouldNotBeMovedFailsTheHashCheck) {
  publish("notes.bin", std::string(5000, 'z'));
  // A folder of that name at the destination stays; the move fails.
  fs::create_directories(shared() / "notes.bin");
  launch(a.hub().url() + "/files/notes.bin");
  EXPECT_TRUE(a.log().contains("File MD5 hash not matched."));
  EXPECT_EQ(a.states(mark), (std::vector<std::string>{"setLaunchingRequestProcessedState",
                                                      "setDownloadFileErrorState"}));
  EXPECT_TRUE(fs::is_directory(shared() / "notes.bin"));
}

TEST_F(EbookDownload, AUrlThatNamesNoFileIsADownloadError) {
  launch(a.hub().url() + "/files/");
  EXPECT_EQ(a.states(mark), (std::vector<std::string>{"setLaunchingRequestProcessedState",
                                                      "setDownloadFileErrorState"}));
  EXPECT_TRUE(a.hub().requestsTo("download").empty());
}

}  // namespace
}  // namespace lv
