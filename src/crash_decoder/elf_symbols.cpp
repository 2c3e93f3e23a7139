#include "crash_decoder/elf_symbols.h"

#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <stdexcept>

namespace crash_decoder {

namespace {

char* no_debuginfo_path = nullptr;

// The firmware's ELF file carries its own DWARF: no separate debug file is
// looked for (the standard search may ask debuginfod servers on the network).
int own_debuginfo_only(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                       GElf_Word, char**) {
    return -1;
}

const Dwfl_Callbacks offline_callbacks = {
    .find_elf = nullptr,
    .find_debuginfo = own_debuginfo_only,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &no_debuginfo_path,
};

}  // namespace

struct ElfSymbols::Session {
    Dwfl* dwfl = nullptr;
    Dwfl_Module* module = nullptr;
    ~Session() {
        if (dwfl != nullptr) {
            dwfl_end(dwfl);
        }
    }
};

ElfSymbols::ElfSymbols(const std::string& path) : session_(std::make_unique<Session>()) {
    // libdwfl reports a missing file only as "no such file" without its name.
    if (access(path.c_str(), R_OK) != 0) {
        throw std::runtime_error("Cannot read the ELF file " + path);
    }
    session_->dwfl = dwfl_begin(&offline_callbacks);
    if (session_->dwfl == nullptr) {
        throw std::runtime_error(std::string("Cannot start reading ELF files: ") + dwfl_errmsg(-1));
    }
    session_->module = dwfl_report_offline(session_->dwfl, "firmware", path.c_str(), -1);
    if (session_->module == nullptr) {
        throw std::runtime_error(path + " is not an ELF file that can be read: " + dwfl_errmsg(-1));
    }
    dwfl_report_end(session_->dwfl, nullptr, nullptr);
}

ElfSymbols::~ElfSymbols() = default;

std::optional<CodeLocation> ElfSymbols::locate(std::uint32_t address) const {
    Dwfl_Module* module = dwfl_addrmodule(session_->dwfl, address);
    if (module == nullptr) {
        return std::nullopt;
    }
    // Only addresses in sections that hold instructions are code.
    Dwarf_Addr in_section = address;
    Dwarf_Addr bias = 0;
    Elf_Scn* section = dwfl_module_address_section(module, &in_section, &bias);
    GElf_Shdr header;
    if (section == nullptr || gelf_getshdr(section, &header) == nullptr ||
        (header.sh_flags & SHF_EXECINSTR) == 0) {
        return std::nullopt;
    }
    CodeLocation location;
    const char* function = dwfl_module_addrname(module, address);
    location.function = function != nullptr ? function : "??";
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        const char* file = dwfl_lineinfo(line, nullptr, &location.line, nullptr, nullptr, nullptr);
        location.file = file != nullptr ? file : "";
    }
    return location;
}

}  // namespace crash_decoder
