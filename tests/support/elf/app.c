// A small application shaped as ESP-IDF lays one out: its description at
// the start of the flash-mapped data, code in IRAM and in flash, data in
// DRAM. Built for a RISC-V and an Xtensa chip; the tests read its symbols.
#include <stdint.h>

struct app_description {
    uint32_t magic;
    uint32_t secure_version;
    uint32_t reserved1[2];
    char version[32];
    char project_name[32];
    char time[16];
    char date[16];
    char idf_ver[32];
    uint8_t app_elf_sha256[32];  // elf2image puts the ELF's digest here
    uint16_t min_efuse_blk_rev_full;
    uint16_t max_efuse_blk_rev_full;
    uint8_t mmu_page_size;
    uint8_t reserved3[3];
    uint32_t reserved2[18];
};

__attribute__((section(".flash.appdesc"), used)) const struct app_description app_desc = {
    .magic = 0xABCD5432,
    .version = "v1.0",
    .project_name = "elfdemo",
    .time = "12:00:00",
    .date = "Jan  1 2026",
    .idf_ver = "v5.4",
    .max_efuse_blk_rev_full = 199,
    .mmu_page_size = 16,
};

__attribute__((section(".flash.rodata"))) const char greeting[] = "hello from flash";

__attribute__((section(".dram0.data"))) volatile int counter = 5;

__attribute__((section(".iram0.text"), noinline)) void count_in_ram(void) {
    counter += 1;
}

__attribute__((section(".flash.text"), noinline)) void store_through(volatile int* target) {
    *target = counter + greeting[0];
}

__attribute__((section(".flash.text"), noinline)) void app_main(void) {
    count_in_ram();
    store_through((volatile int*)0);
}

__attribute__((section(".iram0.text"))) void call_start_cpu0(void) {
    app_main();
    for (;;) {
    }
}
