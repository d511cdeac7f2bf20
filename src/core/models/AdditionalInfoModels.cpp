#include "core/models/AdditionalInfoModels.h"

#include "core/models/JsonModelImpl.h"

namespace lv::models {

template <>
constexpr auto keyTable<JsonLocalApplications>() {
  using M = JsonLocalApplications;
  return std::make_tuple(field("registered-apps", &M::registeredApps));
}

template <>
constexpr auto keyTable<JsonJamfInfo>() {
  using M = JsonJamfInfo;
  return std::make_tuple(field("device-udid", &M::deviceUdid),
                         field("binary-installed", &M::binaryInstalled),
                         field("binary-version", &M::binaryVersion),
                         field("conn-test-success", &M::connTestSuccess),
                         field("conn-test-output", &M::connTestOutput));
}

template <>
constexpr auto keyTable<JsonCitrixInfo>() {
  using M = JsonCitrixInfo;
  return std::make_tuple(field("receiver-instaled", &M::receiverInstalled),
                         field("receiver-version", &M::receiverVersion),
                         field("available-resources", &M::availableResources));
}

template <>
constexpr auto keyTable<JsonAvailableResources>() {
  using M = JsonAvailableResources;
  return std::make_tuple(field("resource-id", &M::resourceId),
                         field("display-name", &M::displayName));
}

template <>
constexpr auto keyTable<JsonSubscription>() {
  using M = JsonSubscription;
  return std::make_tuple(field("display-name", &M::displayName), field("feed-url", &M::feedUrl),
                         field("tenant-url", &M::tenantUrl), field("user-id", &M::userId),
                         field("client-id", &M::clientId),
                         field("available-resources", &M::availableResources));
}

template <>
constexpr auto keyTable<JsonWVDInfo>() {
  using M = JsonWVDInfo;
  return std::make_tuple(field("subscriptions", &M::subscriptions));
}

template <>
constexpr auto keyTable<JsonAdditionalInfo>() {
  using M = JsonAdditionalInfo;
  return std::make_tuple(field("local-applications", &M::localApplications),
                         field("jamf-info", &M::jamfInfo), field("citrix-info", &M::citrixInfo),
                         field("wvd-info", &M::wvdInfo));
}

// Elements before their containers, so each container finds its element's instantiation.
template class JsonModel<JsonLocalApplications>;
template class JsonModel<JsonJamfInfo>;
template class JsonModel<JsonCitrixInfo>;
template class JsonModel<JsonAvailableResources>;
template class JsonModel<JsonSubscription>;
template class JsonModel<JsonWVDInfo>;
template class JsonModel<JsonAdditionalInfo>;

}  // namespace lv::models
