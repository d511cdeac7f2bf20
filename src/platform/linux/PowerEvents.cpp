/*
 * Watches the login manager's PrepareForSleep signal, on the system bus or on a bus at a given
 * address, and turns it into the willSleep and didWake callbacks. watchOn connects and builds a
 * BusPowerEvents. That object subscribes on the calling thread, then starts a thread that pumps
 * the bus with sd_bus_process and poll until the destructor writes to an eventfd. When libsystemd
 * is absent, or connecting, subscribing or the bus itself fails, notObserved is told why. In the
 * first three cases, an inert watcher that reports not observing is returned.
 */
#include "platform/PowerEvents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(LV_HAVE_SYSTEMD)
#include <systemd/sd-bus.h>
#endif

namespace lv {
namespace {

// Does nothing when no notObserved callback is set. An exception from the callback is swallowed,
// so it cannot break setup or the bus thread.
void tell(const PowerEvents::Callbacks& callbacks, const std::string& reason) {
  if (!callbacks.notObserved) return;
  try {
    callbacks.notObserved(reason);
  } catch (...) {
  }
}

class InertPowerEvents final : public PowerEvents {
 public:
  bool observing() const override { return false; }
};

std::unique_ptr<PowerEvents> inert(const PowerEvents::Callbacks& callbacks, const std::string& reason) {
  tell(callbacks, reason);
  return std::make_unique<InertPowerEvents>();
}

#if defined(LV_HAVE_SYSTEMD)

std::string errorText(int negativeErrno) { return std::strerror(-negativeErrno); }

class BusPowerEvents final : public PowerEvents {
 public:
  // stopError_ captures errno right after eventfd, before any later call can overwrite it.
  // subscribe returns it negated, matching the sd-bus negative-errno convention that errorText
  // expects.
  BusPowerEvents(sd_bus* bus, PowerEvents::Callbacks callbacks)
      : bus_(bus),
        callbacks_(std::move(callbacks)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        stopError_(stop_ < 0 ? errno : 0) {}

  // Writing to the eventfd ends the poll in run. The join comes before the slot and bus are
  // released, because the thread uses both. If subscribe never started the thread, only the
  // resources are freed.
  ~BusPowerEvents() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    ::sd_bus_slot_unref(slot_);
    ::sd_bus_flush_close_unref(bus_);
    if (stop_ >= 0) ::close(stop_);
  }

  // Subscribes on the calling thread, so that a signal sent after this returns is
  // received; the bus is used by the watcher's thread alone from then on.
  int subscribe() {
    if (stop_ < 0) return -stopError_;
    // Only logind may own this name on the system bus, so nobody else can make us sleep.
    const int r = ::sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "PrepareForSleep",
                                        &BusPowerEvents::onPrepareForSleep, this);
    if (r < 0) return r;
    observing_ = true;
    thread_ = std::thread([this] { run(); });
    return 0;
  }

  bool observing() const override { return observing_; }

 private:
  // The single boolean is true just before sleep and false after waking.
  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusPowerEvents*>(userdata);
    int goingToSleep = 0;
    // Anything but one boolean is not the signal we know.
    if (::sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
    // A non-positive result means more arguments follow, so the message is ignored.
    if (::sd_bus_message_at_end(message, 0) <= 0) return 0;
    const auto& call = goingToSleep ? self->callbacks_.willSleep : self->callbacks_.didWake;
    if (call) {
      try {
        call();
      } catch (...) {
      }
    }
    return 0;
  }

  void run() {
    for (;;) {
      // A positive result means sd-bus did work and may have more queued, so it loops without
      // polling until it returns 0.
      const int r = ::sd_bus_process(bus_, nullptr);
      if (r < 0 || ::sd_bus_is_open(bus_) <= 0) return lost(r < 0 ? errorText(r) : "disconnected");
      if (r > 0) continue;

      // Waits on the bus fd, for the events sd-bus asks for, and on the stop eventfd.
      pollfd fds[2] = {{::sd_bus_get_fd(bus_), static_cast<short>(::sd_bus_get_events(bus_)), 0},
                       {stop_, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs()) < 0 && errno != EINTR) return lost(errorText(-errno));
      // A stop request returns without calling lost, so notObserved is not called while the
      // watcher is being destroyed.
      if (fds[1].revents != 0) return;
    }
  }

  // Turns the sd-bus absolute CLOCK_MONOTONIC deadline, in microseconds, into a poll timeout in
  // milliseconds, rounded up and capped at 60 s. The result is -1 (wait forever) when there is no
  // deadline. Example: until 2,500,400 and now 2,000,000 give (500,400 + 999) / 1000 = 501 ms.
  int timeoutMs() const {
    std::uint64_t until = 0;
    if (::sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
    if (until <= nowUs) return 0;
    return static_cast<int>(std::min<std::uint64_t>((until - nowUs + 999) / 1000, 60000));
  }

  // Runs on the bus thread. observing_ is atomic so that observing() called from other threads
  // sees the change.
  void lost(const std::string& why) {
    observing_ = false;
    tell(callbacks_, "Sleep and wake are no longer observed: the bus connection ended (" + why + ")");
  }

  sd_bus* bus_;
  sd_bus_slot* slot_ = nullptr;
  const PowerEvents::Callbacks callbacks_;
  const int stop_;
  const int stopError_;
  std::atomic<bool> observing_{false};
  std::thread thread_;
};

// An empty address means the system bus. Otherwise a new bus is set up as a client of that
// address. On any failure the partly built bus is released.
std::unique_ptr<PowerEvents> watchOn(PowerEvents::Callbacks callbacks, const std::string& busAddress) {
  const std::string where = busAddress.empty() ? "the system bus" : "the bus at " + busAddress;
  sd_bus* bus = nullptr;
  int r;
  if (busAddress.empty()) {
    r = ::sd_bus_open_system(&bus);
  } else {
    r = ::sd_bus_new(&bus);
    if (r >= 0) r = ::sd_bus_set_address(bus, busAddress.c_str());
    if (r >= 0) r = ::sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = ::sd_bus_start(bus);
  }
  if (r < 0) {
    ::sd_bus_unref(bus);
    return inert(callbacks, "Sleep and wake are not observed: cannot connect to " + where + " (" + errorText(r) + ")");
  }
  // The watcher now owns the bus. If subscribing fails, reset frees the bus through the
  // destructor, and no thread has been started.
  auto watcher = std::make_unique<BusPowerEvents>(bus, callbacks);
  r = watcher->subscribe();
  if (r < 0) {
    watcher.reset();
    return inert(callbacks, "Sleep and wake are not observed: cannot subscribe on " + where + " (" +
                                errorText(r) + ")");
  }
  return watcher;
}

#else

std::unique_ptr<PowerEvents> watchOn(PowerEvents::Callbacks callbacks, const std::string&) {
  return inert(callbacks, "Sleep and wake are not observed: built without libsystemd");
}

#endif

}  // namespace

// The environment variable, when set, replaces the system bus with that address.
std::unique_ptr<PowerEvents> watchPowerEvents(PowerEvents::Callbacks callbacks) {
  const char* address = std::getenv("LUMIVANE_SYSTEM_BUS_ADDRESS");
  return watchOn(std::move(callbacks), address != nullptr ? address : "");
}

std::unique_ptr<PowerEvents> watchPowerEvents(PowerEvents::Callbacks callbacks, const std::string& busAddress) {
  return watchOn(std::move(callbacks), busAddress);
}

}  // namespace lv
