#pragma once
#include <functional>
#include <memory>
#include <string>

namespace lv {

// The machine going to sleep and waking up.
class PowerEvents {
 public:
  struct Callbacks {
    std::function<void()> willSleep;
    std::function<void()> didWake;
    // Told once, with the reason, when sleep and wake are not (or no longer) observed:
    // no bus, no libsystemd, or the bus went away. The watcher is inert from then on.
    std::function<void(const std::string& reason)> notObserved;
  };

  virtual ~PowerEvents() = default;
  // False once notObserved has been told.
  virtual bool observing() const = 0;
};

// Linux: logind's PrepareForSleep(true/false) signal on the system bus
// (org.freedesktop.login1.Manager), received on the watcher's own thread, which calls
// willSleep and didWake. The setting LUMIVANE_SYSTEM_BUS_ADDRESS, when not empty, names
// the bus to use instead of the system bus. No sleep delay lock is taken: logind does not
// wait for us.
std::unique_ptr<PowerEvents> watchPowerEvents(PowerEvents::Callbacks callbacks);

// The same on the bus at a D-Bus address ("unix:path=..."); empty means the system bus.
std::unique_ptr<PowerEvents> watchPowerEvents(PowerEvents::Callbacks callbacks,
                                              const std::string& busAddress);

}  // namespace lv
