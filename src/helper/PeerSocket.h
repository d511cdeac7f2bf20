#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/helper/HelperProtocol.h"
#include "helper/CodeSigning.h"

namespace lv::helper {

// The helper's end of one connection. Frames are read together with the credentials the
// kernel attached to their bytes, and every wait ends early when the helper stops.
class PeerSocket {
 public:
  // Set on the listening socket before anything is accepted: every byte written to an
  // accepted connection then carries its sender (SO_PASSPIDFD where the kernel has it,
  // and SO_PASSCRED).
  static bool passSenderCredentials(int socket);

  // `stopFd` becomes readable when the helper stops.
  PeerSocket(helper_protocol::FileDescriptor socket, int stopFd)
      : socket_(std::move(socket)), stopFd_(stopFd) {}
  int get() const { return socket_.get(); }

  enum class Receive {
    Frame,         // payload holds one frame, all of it from `sender`
    Closed,        // the peer ended the connection between frames
    Idle,          // no whole frame within the idle time
    Stopping,      // the helper is stopping
    TooLarge,      // announced length over the limit
    Broken,        // read error, or end of stream inside a frame
    MixedSenders,  // the frame's bytes came from more than one process
    NoSender,      // bytes without credentials
  };
  Receive receiveFrame(std::size_t maxPayload, std::chrono::milliseconds idle, std::string& payload,
                       FrameSender& sender);

  enum class Send { Sent, Gone, TimedOut, Stopping };
  Send sendFrame(std::string_view payload, std::chrono::milliseconds timeout);

  // Whether bytes are already waiting (never blocks).
  bool hasWaitingBytes() const;
  void shutdown(int how);

 private:
  enum class Wait { Ready, TimedOut, Stopping };
  Wait waitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  // Reads up to `size` bytes of one sender; 0 at end of stream, -1 on error, -2 when
  // nothing is waiting after all.
  ssize_t receiveSome(char* data, std::size_t size, FrameSender& sender, bool& hasSender);

  helper_protocol::FileDescriptor socket_;
  int stopFd_;
};

}  // namespace lv::helper
