// SPDX-License-Identifier: Apache-2.0
// ImportedFunction: a loaded library's GOT entries for one imported symbol, found through its
// dynamic section and replaced (see the header). The entries live in the RELRO part of a
// library linked with BIND_NOW, so their page is made writable for the store and read-only
// again straight after.
#include <Linux/ImportedFunction.h>

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace linuxsys {
namespace {

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_AARCH64_GLOB_DAT;
#else
#error "no relocation types for this architecture"
#endif

struct Search {
    const char* library;
    const char* symbol;
    void** slots[4];
    int count = 0;
    uintptr_t relroStart = 0, relroEnd = 0;
};

bool namesLibrary(const char* path, const char* library) {
    if (!path || !*path) return false;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t n = std::strlen(library);
    return std::strncmp(base, library, n) == 0 && (base[n] == '\0' || base[n] == '.');
}

// glibc relocates the dynamic section's addresses in place where the section is writable,
// and leaves them as file offsets where it is not.
uintptr_t address(ElfW(Addr) value, uintptr_t base) {
    return value >= base ? value : value + base;
}

int findSlots(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (!namesLibrary(info->dlpi_name, search->library)) return 0;
    uintptr_t base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            search->relroStart = base + header.p_vaddr;
            search->relroEnd = search->relroStart + header.p_memsz;
        }
    }
    if (!dynamic) return 1;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    size_t namesSize = 0;
    const ElfW(Rela) * tables[2] = {};
    size_t sizes[2] = {};
    bool rela = true;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr, base));
            break;
        case DT_STRTAB:
            names = reinterpret_cast<const char*>(address(entry->d_un.d_ptr, base));
            break;
        case DT_STRSZ:
            namesSize = entry->d_un.d_val;
            break;
        case DT_JMPREL:
            tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr, base));
            break;
        case DT_PLTRELSZ:
            sizes[0] = entry->d_un.d_val;
            break;
        case DT_PLTREL:
            rela = entry->d_un.d_val == DT_RELA;
            break;
        case DT_RELA:
            tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr, base));
            break;
        case DT_RELASZ:
            sizes[1] = entry->d_un.d_val;
            break;
        }
    }
    if (!symbols || !names || !rela) return 1;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            unsigned type = ELF64_R_TYPE(r.r_info);
            if (type != kJumpSlot && type != kGlobDat) continue;
            size_t name = symbols[ELF64_R_SYM(r.r_info)].st_name;
            if (name >= namesSize || std::strcmp(names + name, search->symbol) != 0) continue;
            if (search->count < 4)
                search->slots[search->count++] = reinterpret_cast<void**>(base + r.r_offset);
        }
    }
    return 1;
}

// Stores value into slot, making its page writable for the store when it lies in the RELRO
// part (read-only once the library was relocated). False when the page cannot be changed.
bool store(void** slot, void* value, const Search& where) {
    auto at = reinterpret_cast<uintptr_t>(slot);
    bool relro = at >= where.relroStart && at < where.relroEnd;
    if (!relro) {
        __atomic_store_n(slot, value, __ATOMIC_SEQ_CST);
        return true;
    }
    uintptr_t page = at & ~(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
    auto* start = reinterpret_cast<void*>(page);
    size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (::mprotect(start, size, PROT_READ | PROT_WRITE) != 0) return false;
    __atomic_store_n(slot, value, __ATOMIC_SEQ_CST);
    ::mprotect(start, size, PROT_READ);
    return true;
}

} // namespace

ImportedFunctionReplacement::ImportedFunctionReplacement(const char* library, const char* symbol,
                                                         void* replacement) {
    Search search{library, symbol, {}};
    ::dl_iterate_phdr(findSlots, &search);
    for (int i = 0; i < search.count && count_ < maxSlots; ++i) {
        void* before = __atomic_load_n(search.slots[i], __ATOMIC_SEQ_CST);
        if (!store(search.slots[i], replacement, search)) continue;
        before_[count_] = before;
        slots_[count_++] = search.slots[i];
    }
    relroStart_ = search.relroStart;
    relroEnd_ = search.relroEnd;
}

ImportedFunctionReplacement::~ImportedFunctionReplacement() {
    Search where{nullptr, nullptr, {}};
    where.relroStart = relroStart_;
    where.relroEnd = relroEnd_;
    for (int i = 0; i < count_; ++i)
        store(slots_[i], before_[i], where);
}

} // namespace linuxsys
