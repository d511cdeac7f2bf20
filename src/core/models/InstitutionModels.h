#pragma once
// Institution request: asks the central API where an institution's Hub is.
// { "institution-request": { "action": "get-details", "request-data": { "institution-id": … } } }
#include "core/models/JsonModel.h"

namespace lv::models {

struct JsonInstitutionInformationRequestData : JsonModel<JsonInstitutionInformationRequestData> {
  std::optional<std::string> institutionId;
  bool operator==(const JsonInstitutionInformationRequestData&) const = default;
};

struct JsonInstitutionInformationRequestBody : JsonModel<JsonInstitutionInformationRequestBody> {
  std::string action = "get-details";
  JsonInstitutionInformationRequestData requestData;
  bool operator==(const JsonInstitutionInformationRequestBody&) const = default;
};

struct JsonInstitutionInformationRequest : JsonModel<JsonInstitutionInformationRequest> {
  JsonInstitutionInformationRequestBody institutionRequest;
  bool operator==(const JsonInstitutionInformationRequest&) const = default;
};

extern template class JsonModel<JsonInstitutionInformationRequestData>;
extern template class JsonModel<JsonInstitutionInformationRequestBody>;
extern template class JsonModel<JsonInstitutionInformationRequest>;

}  // namespace lv::models
