#pragma once
// Anonymous memory in whole huge pages where the system gives them. Fresh
// memory is faulted in page by page, which costs more than filling it; a huge
// page takes one fault.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quillery::db::detail {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline std::size_t huge_rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// `bytes` rounded up to whole huge pages, aligned to one as a huge page must
// be: mapped with room to spare, which is then cut off at both ends. Null when
// no memory is to be had.
inline std::uint8_t* map_huge(std::size_t bytes) {
    const std::size_t size = huge_rounded(bytes);
    const std::size_t span = size + kHugePage;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* base = static_cast<std::uint8_t*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    std::uint8_t* block = base + ((kHugePage - address % kHugePage) % kHugePage);
    if (block > base) (void)::munmap(base, static_cast<std::size_t>(block - base));
    if (block + size < base + span) {
        (void)::munmap(block + size, static_cast<std::size_t>(base + span - (block + size)));
    }
    (void)::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

inline void unmap_huge(std::uint8_t* block, std::size_t bytes) {
    if (block) (void)::munmap(block, huge_rounded(bytes));
}

}  // namespace quillery::db::detail
