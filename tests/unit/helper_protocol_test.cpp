/*
 * Tests three parts of the helper protocol. JSON request and reply payloads must hold exactly
 * their own members. Frames are length-prefixed, travel over a socket and have a size limit. A
 * nesting-depth check runs on the raw text before any JSON parsing. The Pair fixture gives two
 * connected Unix stream sockets, each held by a FileDescriptor.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/helper/HelperProtocol.h"

namespace proto = lv::helper_protocol;

namespace {

struct Pair {
  proto::FileDescriptor a, b;
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(HelperProtocol, PayloadsCarryExactlyTheirKeys) {
  // Quotes and newlines round-trip; a request must be an object with one string member and nothing
  // else.
  EXPECT_EQ(proto::decodeRequest(*proto::encodeRequest({"echo \"hi\"\n"}))->request, "echo \"hi\"\n");
  auto reply = proto::decodeReply(*proto::encodeReply({"x", INT64_MIN}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->retval, INT64_MIN);
  for (const char* bad : {R"({"request":1})", R"({"request":"a","b":1})", "[]", R"("request")", "{"})
    EXPECT_FALSE(proto::decodeRequest(bad)) << bad;
  // The reply's retval spans the full signed 64-bit range, as INT64_MIN shows. A missing retval, a
  // fraction, a number one past the largest int64, a non-string reply or an extra member is
  // refused.
  for (const char* bad : {R"({"reply":"a"})", R"({"reply":"a","retval":1.5})", R"({"reply":1,"retval":1})",
                          R"({"reply":"a","retval":9223372036854775808})", R"({"reply":"a","retval":1,"x":0})"})
    EXPECT_FALSE(proto::decodeReply(bad)) << bad;
  EXPECT_FALSE(proto::encodeRequest({"\xff"}));  // not UTF-8
}

TEST(HelperProtocol, FramesAreLengthPrefixedAndBounded) {
  Pair p;
  std::string payload;
  ASSERT_TRUE(proto::writeFrame(p.a.get(), "abc"));
  ASSERT_TRUE(proto::writeFrame(p.a.get(), ""));  // the "no reply" frame
  // The limit 16 is the largest payload read; frames arrive in write order, and an empty payload
  // is a valid frame.
  EXPECT_EQ(proto::readFrame(p.b.get(), 16, payload), proto::ReadStatus::Frame);
  EXPECT_EQ(payload, "abc");
  EXPECT_EQ(proto::readFrame(p.b.get(), 16, payload), proto::ReadStatus::Frame);
  EXPECT_EQ(payload, "");
  ASSERT_TRUE(proto::writeFrame(p.a.get(), std::string(17, 'x')));
  // A 17-byte payload exceeds the limit and is reported as TooLarge.
  EXPECT_EQ(proto::readFrame(p.b.get(), 16, payload), proto::ReadStatus::TooLarge);

  Pair cut;
  // A length prefix announcing more bytes than follow; once the writer closes, the short frame
  // reads as Broken and the next read as Closed.
  const unsigned char partial[] = {0, 0, 0, 9, 'a'};
  ASSERT_EQ(::write(cut.a.get(), partial, sizeof partial), 5);
  cut.a.reset();
  EXPECT_EQ(proto::readFrame(cut.b.get(), 16, payload), proto::ReadStatus::Broken);
  EXPECT_EQ(proto::readFrame(cut.b.get(), 16, payload), proto::ReadStatus::Closed);

  Pair gone;
  gone.b.reset();
  EXPECT_FALSE(proto::writeFrame(gone.a.get(), "x"));  // no SIGPIPE
}

// Nesting is counted outside strings only, before any parser allocates for it.
TEST(HelperProtocol, NestingDepthIsBoundedBeforeParsing) {
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {std::string(64, '[') + std::string(64, ']'), true},
      {std::string(65, '[') + std::string(65, ']'), false},
      {std::string(65, '['), false},  // unbalanced text is no shelter
      {"[\"" + std::string(200, '[') + "\"]", true},  // brackets inside a string
      {"[\"\\\"" + std::string(200, '{') + "\"]", true},  // after an escaped quote
      {"{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", true},
      {"]]]]" + std::string(64, '['), true},  // closing first never goes below zero
  };
  // The limit 64 counts levels: 64 nested arrays pass and 65 fail, while an object around 63
  // arrays makes 64 in all.
  for (const auto& c : cases) EXPECT_EQ(proto::jsonDepthWithin(c.text, 64), c.within) << c.text;
  // A request frame nested too deeply is not a request at all.
  EXPECT_FALSE(proto::decodeRequest(std::string(100, '[') + std::string(100, ']')));
  // The same brackets inside a string member are text, so that request encodes and decodes.
  EXPECT_TRUE(proto::decodeRequest(*proto::encodeRequest({std::string(100, '[')})));
}

}  // namespace
