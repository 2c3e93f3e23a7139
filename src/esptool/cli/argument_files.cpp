#include "argument_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "errors.h"
#include "python_literals.h"

namespace esptool {

std::vector<std::string> expand_argument_files(const std::vector<std::string>& args,
                                               std::ostream& out) {
    std::vector<std::string> expanded;
    bool any_file = false;
    for (const auto& arg : args) {
        if (!arg.starts_with('@')) {
            expanded.push_back(arg);
            continue;
        }
        any_file = true;
        const std::string path = arg.substr(1);
        std::ifstream file(path);
        if (std::filesystem::is_directory(path)) {
            throw FatalError("Cannot read the argument file " + python_repr(path) +
                             ": it is a directory");
        }
        if (!file) {
            throw FatalError("Cannot read the argument file " + python_repr(path) + ": " +
                             std::strerror(errno));
        }
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto words = split_shell_words(line, path);
            expanded.insert(expanded.end(), words.begin(), words.end());
        }
    }
    if (any_file) {
        out << "esptool.py " << join(expanded, " ") << std::endl;
    }
    return expanded;
}

}  // namespace esptool
