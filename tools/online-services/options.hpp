#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace online_services {

struct Options {
    std::filesystem::path data;
    std::string host{"127.0.0.1"};
    std::uint16_t port{0};
    std::string model_service;  // OpenAI-compatible base ending in "/v1"; empty: echo answers
    std::string speech_text{"嗯 那个 打开项目设置"};
    std::string speech_tidied{"打开项目设置"};
    std::string speech_key;  // empty: any non-empty bearer key
    std::string wechat_access_token{"velmor_wechat_access_token_2026"};
    std::filesystem::path python_builds;
    std::filesystem::path python_packages;
    std::filesystem::path update_feed;
};

struct HelpRequested {};

// The command line without the program name. An error is a text for a person.
std::variant<Options, HelpRequested, std::string> parse_options(const std::vector<std::string> &args);

extern const char *const usage_text;

}  // namespace online_services
