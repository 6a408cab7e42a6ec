// A scratch folder for scan tests, removed with everything below it.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavrik::testing {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~TempTree() {
        if (socket_fd_ >= 0) ::close(socket_fd_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);  // links are removed, never followed
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

    // Writes `bytes` exactly, creating the folders on the way.
    std::filesystem::path file(std::string_view relative, std::string_view bytes) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::filesystem::path dir(std::string_view relative) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p);
        return p;
    }
    // `target` is stored as written, so relative targets resolve from the link's folder.
    std::filesystem::path link(std::string_view relative, const std::filesystem::path& target) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
        return p;
    }
    std::filesystem::path fifo(std::string_view relative) const {
        std::filesystem::path p = path(relative);
        if (::mkfifo(p.c_str(), 0644) != 0) std::abort();
        return p;
    }
    // A bound UNIX socket; the descriptor stays open for the fixture's life.
    std::filesystem::path socket(std::string_view relative) {
        std::filesystem::path p = path(relative);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (p.native().size() >= sizeof(address.sun_path)) std::abort();
        std::memcpy(address.sun_path, p.c_str(), p.native().size() + 1);
        socket_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (socket_fd_ < 0 || ::bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            std::abort();
        }
        return p;
    }

private:
    std::filesystem::path root_;
    int socket_fd_ = -1;
};

}  // namespace tavrik::testing
