// The behaviour of a stand-in that runs with the cleared child environment:
// a JSON object in a file under HOME, empty when missing or ill-formed.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

inline nlohmann::json read_home_control(const std::filesystem::path& home, const std::string& name) {
    std::ifstream in(home / name);
    if (!in) return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    auto control = nlohmann::json::parse(text.str(), nullptr, false);
    return control.is_object() ? control : nlohmann::json::object();
}
