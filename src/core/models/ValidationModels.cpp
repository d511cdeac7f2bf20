/*
 * Maps each member of the validation answer's five structs to its wire key. The tables run from
 * the hardware summary and the device description, through the response data and the client
 * action, up to the outer object with its timestamp. JsonModel is then instantiated for all five.
 * Each table lists its members in the order the header declares them.
 */
#include "core/models/ValidationModels.h"

#include "core/models/JsonModelImpl.h"

namespace lv::models {

template <>
constexpr auto keyTable<Hardware>() {
  using M = Hardware;
  // This key uses an underscore, unlike the hyphenated keys in the rest of this file.
  return std::make_tuple(field("discrete_gpu", &M::discreteGPU), field("memory", &M::memory));
}

template <>
constexpr auto keyTable<JsonValidationDeviceInfo>() {
  using M = JsonValidationDeviceInfo;
  // All thirteen members of JsonValidationDeviceInfo appear here, each under its hyphenated name,
  // with hardware nested as its own object.
  return std::make_tuple(
      field("device-id", &M::deviceId), field("device-name", &M::deviceName),
      field("device-type", &M::deviceType), field("device-local-ip", &M::deviceLocalIp),
      field("logon-domain", &M::logonDomain), field("logon-username", &M::logonUsername),
      field("os-category", &M::osCategory), field("os-version", &M::osVersion),
      field("os-type", &M::osType), field("os-architecture", &M::osArchitecture),
      field("institution-owned", &M::institutionOwned),
      field("on-site-override", &M::onSiteOverride), field("hardware", &M::hardware));
}

template <>
constexpr auto keyTable<JsonValidationResponseData>() {
  using M = JsonValidationResponseData;
  // additionalInfo's own keys belong to JsonAdditionalInfo, which comes from AdditionalInfoModels.
  return std::make_tuple(field("session-id", &M::sessionId), field("device-info", &M::deviceInfo),
                         field("message", &M::message),
                         field("additional-info", &M::additionalInfo));
}

template <>
constexpr auto keyTable<JsonValidationClientActionResponse>() {
  using M = JsonValidationClientActionResponse;
  // action and result sit at the same level as response-data, not inside it.
  return std::make_tuple(field("action", &M::action), field("result", &M::result),
                         field("response-data", &M::responseData));
}

template <>
constexpr auto keyTable<JsonValidationResponse>() {
  using M = JsonValidationResponse;
  // timestamp is a sibling of client-action-response in the outer object, not a member of it.
  return std::make_tuple(field("client-action-response", &M::clientActionResponse),
                         field("timestamp", &M::timestamp));
}

template class JsonModel<Hardware>;
template class JsonModel<JsonValidationDeviceInfo>;
template class JsonModel<JsonValidationResponseData>;
template class JsonModel<JsonValidationClientActionResponse>;
template class JsonModel<JsonValidationResponse>;

}  // namespace lv::models
