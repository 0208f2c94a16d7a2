// The table that embed_tool generates at build time.
#pragma once

#include <cstddef>

namespace quillery::frontend::detail {

struct EmbeddedFile {
    const char* path;  // request path, "/index.html"
    const char* data;  // Brotli-compressed bytes
    size_t compressed_size;
    size_t size;  // uncompressed
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace quillery::frontend::detail
