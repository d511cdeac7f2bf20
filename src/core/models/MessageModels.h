/*
 * Declares the message request as three nested structs, innermost first: the data holding the
 * message id, a body that pairs a fixed action with that data, and the outer envelope. Each struct
 * derives from JsonModel over itself and compares memberwise. The extern templates keep includers
 * from instantiating JsonModel themselves.
 */
#pragma once
// Message request: fetches a queued portal message from the Hub.
// { "message-request": { "action": "get-request-message", "request-data": { "message-id": … } } }
#include "core/models/JsonModel.h"

namespace lv::models {

struct JsonRetrieveMessageReuqestData : JsonModel<JsonRetrieveMessageReuqestData> {
  std::optional<std::string> messageId;
  bool operator==(const JsonRetrieveMessageReuqestData&) const = default;
};

struct JsonRetrieveMessageReuqestBody : JsonModel<JsonRetrieveMessageReuqestBody> {
  // Defaults to the only action this request is built for, so callers set just the message id.
  std::string action = "get-request-message";
  JsonRetrieveMessageReuqestData requestData;
  bool operator==(const JsonRetrieveMessageReuqestBody&) const = default;
};

struct JsonRetrieveMessageReuqest : JsonModel<JsonRetrieveMessageReuqest> {
  JsonRetrieveMessageReuqestBody requestBody;
  bool operator==(const JsonRetrieveMessageReuqest&) const = default;
};

extern template class JsonModel<JsonRetrieveMessageReuqestData>;
extern template class JsonModel<JsonRetrieveMessageReuqestBody>;
extern template class JsonModel<JsonRetrieveMessageReuqest>;

}  // namespace lv::models
