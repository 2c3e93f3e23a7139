/*
 * Maps each --before and --after choice to esptool's spelling and back, through two constant
 * tables of enum and text pairs that both directions scan linearly. Every enumerator has a row, so
 * option_text finds text for each named value.
 */
#include "esptool/loader/connect_options.h"

#include <array>
#include <utility>

namespace esptool {

namespace {

constexpr std::array<std::pair<BeforeReset, const char*>, 4> before_names = {{
    {BeforeReset::default_reset, "default_reset"},
    {BeforeReset::usb_reset, "usb_reset"},
    {BeforeReset::no_reset, "no_reset"},
    {BeforeReset::no_reset_no_sync, "no_reset_no_sync"},
}};

constexpr std::array<std::pair<AfterReset, const char*>, 5> after_names = {{
    {AfterReset::hard_reset, "hard_reset"},
    {AfterReset::soft_reset, "soft_reset"},
    {AfterReset::no_reset, "no_reset"},
    {AfterReset::no_reset_stub, "no_reset_stub"},
    {AfterReset::watchdog_reset, "watchdog_reset"},
}};

template <typename Names, typename Value>
const char* text_of(const Names& names, Value value) {
    // An empty string stands for a value with no row.
    for (const auto& [candidate, text] : names) {
        if (candidate == value) {
            return text;
        }
    }
    return "";
}

template <typename Value, typename Names>
std::optional<Value> value_named(const Names& names, const std::string& text) {
    for (const auto& [value, candidate] : names) {
        if (text == candidate) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

const char* option_text(BeforeReset before) {
    return text_of(before_names, before);
}

const char* option_text(AfterReset after) {
    return text_of(after_names, after);
}

std::optional<BeforeReset> before_reset_named(const std::string& text) {
    return value_named<BeforeReset>(before_names, text);
}

std::optional<AfterReset> after_reset_named(const std::string& text) {
    return value_named<AfterReset>(after_names, text);
}

}  // namespace esptool
