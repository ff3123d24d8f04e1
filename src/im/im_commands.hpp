#pragma once

#include "commands/registry.hpp"
#include "im/bridge.hpp"

namespace velmor::im {

// Gives the nine chat-app bot commands their bodies. Each runs on the worker pool and blocks its
// worker only while start-up has not yet published the server.
void install_im_commands(commands::CommandTable &table);

// The same bodies over a given bridge maker (tests hand in their own server).
void install_im_commands(commands::CommandTable &table, std::function<Bridge(framework::App *)> make_bridge);

}  // namespace velmor::im
