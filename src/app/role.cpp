/*
 * Decides the role by trying the checks in order. A command line that starts with the worker word
 * goes to the worker even when --self-test follows it.
 */
#include "app/role.h"

#include <algorithm>

#include "tool/worker_protocol.h"

Role choose_role(const std::vector<std::string>& args) {
    if (!args.empty() && args.front() == WORKER_ROLE_WORD) {
        return Role::Worker;
    }
    if (std::find(args.begin(), args.end(), "--self-test") != args.end()) {
        return Role::SelfTest;
    }
    return Role::Gui;
}
