// Writing a stream into a file from a thread of its own: every byte lands in order however
// the stream is cut, and a disk that refuses the bytes is reported without hanging the
// producer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/BackgroundFileWriter.h"
#include "support/TempRoot.h"

namespace {

using lv::BackgroundFileWriter;
constexpr std::size_t kPiece = BackgroundFileWriter::kPiece;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 + i / 65521);
  return out;
}

TEST(BackgroundFileWriter, BytesLandInOrderHoweverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t cut;  // bytes per append
  };
  const Case cases[] = {
      {"nothing", 0, 1},
      {"less than a piece in small cuts", 100000, 1000},
      {"several pieces in network-sized cuts", 5 * kPiece + 123, 16384},
      {"cuts that end exactly on pieces", 4 * kPiece, kPiece},
      {"one append larger than all the pieces", 7 * kPiece + 5, 7 * kPiece + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lv::test::TempRoot root;
    const auto path = root / "/out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes = pattern(c.total);
    {
      BackgroundFileWriter writer(fd);
      for (std::size_t at = 0; at < bytes.size(); at += c.cut)
        ASSERT_TRUE(writer.append(std::string_view(bytes).substr(at, c.cut)));
      EXPECT_TRUE(writer.finish());
      EXPECT_EQ(writer.error(), 0);
      EXPECT_FALSE(writer.append("late")) << "nothing is written after the end";
    }
    ::close(fd);
    EXPECT_EQ(root.read("/out.bin"), bytes);
  }
}

TEST(BackgroundFileWriter, AFullDiskIsReportedAndNeverHangsTheProducer) {
  for (const std::size_t total : {std::size_t{10}, 9 * kPiece}) {
    SCOPED_TRACE(total);
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BackgroundFileWriter writer(fd);
    const std::string piece(64 * 1024, 'x');
    // Appending goes on past the failure (it is seen a piece or two later) and then refuses.
    bool refused = false;
    for (std::size_t at = 0; at < total && !refused; at += piece.size())
      refused = !writer.append(std::string_view(piece).substr(0, std::min(piece.size(), total - at)));
    EXPECT_EQ(refused, total > 3 * kPiece);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_FALSE(writer.finish()) << "finishing twice keeps the verdict";
    ::close(fd);
  }
}

}  // namespace
