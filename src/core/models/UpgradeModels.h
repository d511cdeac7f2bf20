#pragma once
// Versioning request: asks the Hub which client versions it requires.
// { "version-request": { "action": "get-version-info",
//     "request-data": { "institution-id": …, "currentVersionData": { "appManager": … } } } }
// "currentVersionData" and "appManager" are camel case on the wire; the Hub expects them so.
#include "core/models/JsonModel.h"

namespace lv::models {

struct JsonCurrentVersionData : JsonModel<JsonCurrentVersionData> {
  std::optional<std::string> appManager;  // the agent's own version
  std::optional<std::string> vmwareMac;   // kept for the Hub's schema; nothing sets it
  bool operator==(const JsonCurrentVersionData&) const = default;
};

struct JsonUpgradeAppRequestData : JsonModel<JsonUpgradeAppRequestData> {
  std::optional<std::string> institutionId;
  JsonCurrentVersionData currentVersionData;
  bool operator==(const JsonUpgradeAppRequestData&) const = default;
};

struct JsonUpgradeRequestData : JsonModel<JsonUpgradeRequestData> {
  std::string action = "get-version-info";
  JsonUpgradeAppRequestData appRequestData;
  bool operator==(const JsonUpgradeRequestData&) const = default;
};

struct JsonUpgradeRequest : JsonModel<JsonUpgradeRequest> {
  JsonUpgradeRequestData requestData;
  bool operator==(const JsonUpgradeRequest&) const = default;
};

extern template class JsonModel<JsonCurrentVersionData>;
extern template class JsonModel<JsonUpgradeAppRequestData>;
extern template class JsonModel<JsonUpgradeRequestData>;
extern template class JsonModel<JsonUpgradeRequest>;

}  // namespace lv::models
