/*
 * Declares the validation answer as nested structs, each mirroring one JSON object. Hardware sits
 * inside the device info, and the device info and additional info sit inside the response data.
 * The response data sits inside the client action response, which the outer object wraps beside a
 * timestamp. Every struct derives from JsonModel over itself with memberwise equality, and the
 * extern templates point to the instantiations made in the .cpp.
 */
#pragma once
// Validation answer posted to the portal's return URL.
#include "core/models/AdditionalInfoModels.h"
#include "core/models/JsonModel.h"

namespace lv::models {

// Both fields are plain values with defaults, so any Hardware carries both; whether hardware is
// present at all is decided by the optional in the device info.
struct Hardware : JsonModel<Hardware> {
  bool discreteGPU = false;  // goes out as "discrete_gpu", with an underscore
  std::int32_t memory = 0;   // MiB
  bool operator==(const Hardware&) const = default;
};

// Every member is optional, so each can be set on its own; osArchitecture is the one that may hold
// a number instead of text.
struct JsonValidationDeviceInfo : JsonModel<JsonValidationDeviceInfo> {
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  std::optional<std::string> deviceType;
  std::optional<std::string> deviceLocalIp;
  std::optional<std::string> logonDomain;
  std::optional<std::string> logonUsername;
  std::optional<std::string> osCategory;
  std::optional<std::string> osVersion;
  std::optional<std::string> osType;
  // "ARM64" / "X64", or the number 1 unless the admin opted into the named values.
  std::optional<TextOrNumber> osArchitecture;
  std::optional<std::string> institutionOwned;
  std::optional<std::string> onSiteOverride;
  std::optional<Hardware> hardware;
  bool operator==(const JsonValidationDeviceInfo&) const = default;
};

// deviceInfo and additionalInfo are held by value, so this struct always has them even when none
// of their own members is set.
struct JsonValidationResponseData : JsonModel<JsonValidationResponseData> {
  std::optional<std::string> sessionId;
  JsonValidationDeviceInfo deviceInfo;
  std::optional<std::string> message;
  JsonAdditionalInfo additionalInfo;
  bool operator==(const JsonValidationResponseData&) const = default;
};

// action and result have no defaults here, unlike the fixed action strings of the request models.
struct JsonValidationClientActionResponse : JsonModel<JsonValidationClientActionResponse> {
  std::optional<std::string> action;
  std::optional<std::string> result;
  JsonValidationResponseData responseData;
  bool operator==(const JsonValidationClientActionResponse&) const = default;
};

struct JsonValidationResponse : JsonModel<JsonValidationResponse> {
  // Optional, unlike the objects nested below it, so an answer can carry a timestamp with no
  // client action response.
  std::optional<JsonValidationClientActionResponse> clientActionResponse;
  std::int64_t timestamp = 0;  // whole seconds since 1970-01-01 00:00 UTC
  bool operator==(const JsonValidationResponse&) const = default;
};

extern template class JsonModel<Hardware>;
extern template class JsonModel<JsonValidationDeviceInfo>;
extern template class JsonModel<JsonValidationResponseData>;
extern template class JsonModel<JsonValidationClientActionResponse>;
extern template class JsonModel<JsonValidationResponse>;

}  // namespace lv::models
