/*
 * Maps each member of the three message-request structs to its wire key through one keyTable
 * specialization per struct. It then instantiates JsonModel for each, so the header's extern
 * declarations resolve to this file.
 */
#include "core/models/MessageModels.h"

#include "core/models/JsonModelImpl.h"

namespace lv::models {

template <>
constexpr auto keyTable<JsonRetrieveMessageReuqestData>() {
  using M = JsonRetrieveMessageReuqestData;
  return std::make_tuple(field("message-id", &M::messageId));
}

template <>
constexpr auto keyTable<JsonRetrieveMessageReuqestBody>() {
  using M = JsonRetrieveMessageReuqestBody;
  return std::make_tuple(field("action", &M::action), field("request-data", &M::requestData));
}

template <>
constexpr auto keyTable<JsonRetrieveMessageReuqest>() {
  using M = JsonRetrieveMessageReuqest;
  return std::make_tuple(field("message-request", &M::requestBody));
}

// The explicit instantiations come after the keyTable specializations above, so those
// specializations are declared before anything uses them.
template class JsonModel<JsonRetrieveMessageReuqestData>;
template class JsonModel<JsonRetrieveMessageReuqestBody>;
template class JsonModel<JsonRetrieveMessageReuqest>;

}  // namespace lv::models
