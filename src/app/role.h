#pragma once

#include <string>
#include <vector>

enum class Role { Worker, SelfTest, Gui };

// `args` are the words after the program name. The worker needs
// --run-esptool first; --self-test counts anywhere; otherwise the window.
Role choose_role(const std::vector<std::string>& args);
