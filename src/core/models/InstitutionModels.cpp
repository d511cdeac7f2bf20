#include "core/models/InstitutionModels.h"

#include "core/models/JsonModelImpl.h"

namespace lv::models {

template <>
constexpr auto keyTable<JsonInstitutionInformationRequestData>() {
  using M = JsonInstitutionInformationRequestData;
  return std::make_tuple(field("institution-id", &M::institutionId));
}

template <>
constexpr auto keyTable<JsonInstitutionInformationRequestBody>() {
  using M = JsonInstitutionInformationRequestBody;
  return std::make_tuple(field("action", &M::action), field("request-data", &M::requestData));
}

template <>
constexpr auto keyTable<JsonInstitutionInformationRequest>() {
  using M = JsonInstitutionInformationRequest;
  return std::make_tuple(field("institution-request", &M::institutionRequest));
}

template class JsonModel<JsonInstitutionInformationRequestData>;
template class JsonModel<JsonInstitutionInformationRequestBody>;
template class JsonModel<JsonInstitutionInformationRequest>;

}  // namespace lv::models
