#include "role.h"

#include <algorithm>

Role choose_role(const std::vector<std::string>& args) {
    if (!args.empty() && args.front() == "--run-esptool") {
        return Role::Worker;
    }
    if (std::find(args.begin(), args.end(), "--self-test") != args.end()) {
        return Role::SelfTest;
    }
    return Role::Gui;
}
