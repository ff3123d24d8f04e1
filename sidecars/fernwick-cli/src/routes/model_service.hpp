#pragma once

#include "engine/demo_model.hpp"
#include "server/model_server.hpp"

#include <memory>

namespace fernwick::routes {

// Chat-completions answers of the local model: POST /v1/chat/completions (streamed or not) and GET /v1/models.
server::ModelServer::Handler model_service_handler(std::shared_ptr<LocalModel> model);

}  // namespace fernwick::routes
