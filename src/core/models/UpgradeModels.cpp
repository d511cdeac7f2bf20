/*
 * Binds each member of the four version-request structs to its wire key, from the current-version
 * data up to the outer "version-request" envelope. It then instantiates JsonModel for every one of
 * them.
 */
#include "core/models/UpgradeModels.h"

#include "core/models/JsonModelImpl.h"

namespace lv::models {

template <>
constexpr auto keyTable<JsonCurrentVersionData>() {
  using M = JsonCurrentVersionData;
  // The keys mix two styles, camel case for "appManager" and a hyphen for "vmware-mac", matching
  // the wire form the header shows.
  return std::make_tuple(field("appManager", &M::appManager), field("vmware-mac", &M::vmwareMac));
}

template <>
constexpr auto keyTable<JsonUpgradeAppRequestData>() {
  using M = JsonUpgradeAppRequestData;
  return std::make_tuple(field("institution-id", &M::institutionId),
                         field("currentVersionData", &M::currentVersionData));
}

template <>
constexpr auto keyTable<JsonUpgradeRequestData>() {
  using M = JsonUpgradeRequestData;
  // appRequestData goes out under "request-data" and not under a name taken from the member.
  return std::make_tuple(field("action", &M::action), field("request-data", &M::appRequestData));
}

template <>
constexpr auto keyTable<JsonUpgradeRequest>() {
  using M = JsonUpgradeRequest;
  return std::make_tuple(field("version-request", &M::requestData));
}

// These instantiations resolve the extern declarations in the header, and they follow the
// specializations they depend on.
template class JsonModel<JsonCurrentVersionData>;
template class JsonModel<JsonUpgradeAppRequestData>;
template class JsonModel<JsonUpgradeRequestData>;
template class JsonModel<JsonUpgradeRequest>;

}  // namespace lv::models
