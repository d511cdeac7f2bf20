// JSON text read into the wire models, as replies from the Hub and the central API are.
// Whatever a model takes over, it writes out again and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "FuzzSupport.h"
#include "core/models/AdditionalInfoModels.h"
#include "core/models/InstitutionModels.h"
#include "core/models/MessageModels.h"
#include "core/models/UpgradeModels.h"
#include "core/models/ValidationModels.h"

namespace {

using namespace lv::models;

template <class M>
void checkModel(const M& model) {
  (void)model.toJsonText();
  const auto written = model.toJsonBytes();
  // Text that arrived as JSON is UTF-8, so it can always be written again.
  LV_FUZZ_CHECK(written.has_value());
  const auto back = M::fromJsonBytes(*written);
  LV_FUZZ_CHECK(back.has_value() && *back == model);
}

// The documents: read from the text itself.
template <class... M>
void readEachFromText(std::string_view bytes) {
  auto each = [&](auto* tag) {
    using Model = std::remove_pointer_t<decltype(tag)>;
    if (const auto model = Model::fromJsonBytes(bytes)) checkModel(*model);
  };
  (each(static_cast<M*>(nullptr)), ...);
}

// Their parts: read from the value parsed once, which is what a parent hands them.
template <class... M>
void readEachFromValue(const nlohmann::json& value) {
  auto each = [&](auto* tag) {
    using Model = std::remove_pointer_t<decltype(tag)>;
    if (const auto model = Model::fromJson(value)) checkModel(*model);
  };
  (each(static_cast<M*>(nullptr)), ...);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lv::fuzz::quietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  readEachFromText<JsonValidationResponse, JsonAdditionalInfo, JsonInstitutionInformationRequest,
                   JsonRetrieveMessageReuqest, JsonUpgradeRequest>(input);
  const auto value = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return 0;
  readEachFromValue<JsonValidationClientActionResponse, JsonValidationResponseData,
                    JsonValidationDeviceInfo, Hardware, JsonLocalApplications, JsonJamfInfo,
                    JsonCitrixInfo, JsonWVDInfo, JsonSubscription, JsonAvailableResources,
                    JsonInstitutionInformationRequestBody, JsonInstitutionInformationRequestData,
                    JsonRetrieveMessageReuqestBody, JsonRetrieveMessageReuqestData,
                    JsonUpgradeRequestData, JsonUpgradeAppRequestData, JsonCurrentVersionData>(value);
  return 0;
}
