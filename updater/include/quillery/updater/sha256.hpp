#pragma once
// SHA-256 computed as the data passes (OpenSSL).
#include <string>
#include <string_view>

namespace quillery::updater {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);
    // 64 upper-case hexadecimal characters; call once.
    std::string hex();

private:
    struct Ctx;
    Ctx* ctx_;
};

}  // namespace quillery::updater
