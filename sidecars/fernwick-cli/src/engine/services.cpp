#include "engine/services.hpp"

namespace fernwick {
class Database {};
class Workspaces {};
class ProviderRegistry {};
class SessionEngine {};
class PtyManager {};

Services::Services() = default;
Services::~Services() = default;

void Services::shutdown() {}

} // namespace fernwick
