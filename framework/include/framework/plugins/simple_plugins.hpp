/*
 * Each factory hands the caller sole ownership of one plugin as a unique_ptr, the form
 * AppBuilder::plugin takes; the order of registration there is the order of initialization.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "framework/plugin.hpp"

// Facilities that the shell registers without settings.
namespace framework::plugins {
std::unique_ptr<Plugin> deep_link();
std::unique_ptr<Plugin> os();
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> opener();
std::unique_ptr<Plugin> fs();
std::unique_ptr<Plugin> clipboard_manager();
std::unique_ptr<Plugin> http();
std::unique_ptr<Plugin> notification();
std::unique_ptr<Plugin> decorum();
std::unique_ptr<Plugin> updater();
}  // namespace framework::plugins
