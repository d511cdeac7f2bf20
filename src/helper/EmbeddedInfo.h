#pragma once
#include <string_view>

namespace lv::helper {

// The systemd units the helper installs for itself (resources/units, built in).
std::string_view embeddedSocketUnit();
std::string_view embeddedServiceUnit();

}  // namespace lv::helper
