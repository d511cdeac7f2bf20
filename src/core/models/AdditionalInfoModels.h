#pragma once
// "additional-info" of the validation answer: installed software and client state.
#include <vector>

#include "core/models/JsonModel.h"

namespace lv::models {

struct JsonLocalApplications : JsonModel<JsonLocalApplications> {
  // Bundle file names such as "Terminal.app".
  std::optional<std::vector<std::string>> registeredApps;
  bool operator==(const JsonLocalApplications&) const = default;
};

struct JsonJamfInfo : JsonModel<JsonJamfInfo> {
  std::optional<std::string> deviceUdid;
  bool binaryInstalled = false;
  std::optional<std::string> binaryVersion;
  bool connTestSuccess = false;
  std::optional<std::string> connTestOutput;
  bool operator==(const JsonJamfInfo&) const = default;
};

struct JsonCitrixInfo : JsonModel<JsonCitrixInfo> {
  bool receiverInstalled = false;  // goes out as "receiver-instaled", as the Hub spells it
  std::optional<std::string> receiverVersion;
  std::optional<Dictionary> availableResources;
  bool operator==(const JsonCitrixInfo&) const = default;
};

struct JsonAvailableResources : JsonModel<JsonAvailableResources> {
  std::optional<std::string> resourceId;
  std::optional<std::string> displayName;
  bool operator==(const JsonAvailableResources&) const = default;
};

struct JsonSubscription : JsonModel<JsonSubscription> {
  std::optional<std::string> displayName;
  std::optional<std::string> feedUrl;
  std::optional<std::string> tenantUrl;
  std::optional<std::string> userId;
  std::optional<std::string> clientId;
  std::optional<std::vector<JsonAvailableResources>> availableResources;
  bool operator==(const JsonSubscription&) const = default;
};

struct JsonWVDInfo : JsonModel<JsonWVDInfo> {
  std::optional<std::vector<JsonSubscription>> subscriptions;
  bool operator==(const JsonWVDInfo&) const = default;
};

struct JsonAdditionalInfo : JsonModel<JsonAdditionalInfo> {
  JsonLocalApplications localApplications;
  JsonJamfInfo jamfInfo;
  JsonCitrixInfo citrixInfo;
  std::optional<JsonWVDInfo> wvdInfo;
  bool operator==(const JsonAdditionalInfo&) const = default;
};

extern template class JsonModel<JsonLocalApplications>;
extern template class JsonModel<JsonJamfInfo>;
extern template class JsonModel<JsonCitrixInfo>;
extern template class JsonModel<JsonAvailableResources>;
extern template class JsonModel<JsonSubscription>;
extern template class JsonModel<JsonWVDInfo>;
extern template class JsonModel<JsonAdditionalInfo>;

}  // namespace lv::models
