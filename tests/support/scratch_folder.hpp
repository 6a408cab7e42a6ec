// A fresh folder for a test to write in, removed with everything below it
// when it goes. Every test that needs files on disk makes them in one:
// scanned workspaces, copies of fixture projects, configuration files,
// outputs of the program. tests/ is not an include directory: include it as
// "../support/scratch_folder.hpp".
#pragma once

#include <dirent.h>
#include <fcntl.h>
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
#include <system_error>
#include <vector>

#include "fixtures.hpp"

namespace tavrik::testing {

class ScratchFolder {
public:
    // Under the system's temporary folder.
    ScratchFolder() : ScratchFolder(std::filesystem::temp_directory_path()) {}
    // Under `base`, e.g. a memory file system that lists a folder's files in
    // the order they were made.
    explicit ScratchFolder(const std::filesystem::path& base) {
        std::string pattern = (base / "tavrik-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~ScratchFolder() {
        if (socket_fd_ >= 0) ::close(socket_fd_);
        // A test may have taken its own rights away from a folder.
        make_removable(root_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);  // links are removed, never followed
        // What lies deeper than a path the system takes in one call is left.
        if (ec) remove_tree(AT_FDCWD, root_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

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
    // A bound UNIX socket; the descriptor stays open for the folder's life.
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
    // Writes `bytes` to `file_name` below `levels` nested folders named
    // `folder_name` under `relative`, each made and opened from the one above
    // it, so that the file's path may be longer than PATH_MAX.
    std::filesystem::path deep_file(std::string_view relative, const std::string& folder_name, int levels,
                                    const std::string& file_name, std::string_view bytes) const {
        std::filesystem::path p = dir(relative);
        int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < levels && fd >= 0; ++level) {
            ::mkdirat(fd, folder_name.c_str(), 0755);
            const int next = ::openat(fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            p /= folder_name;
        }
        const int file = fd < 0 ? -1 : ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        ::close(file);
        ::close(fd);
        return p / file_name;
    }
    // Copies the fixture folder `fixture` (relative to tests/fixtures) to
    // `relative` inside this folder.
    std::filesystem::path copy_fixture(std::string_view fixture, std::string_view relative) const {
        const std::filesystem::path target = path(relative);
        std::filesystem::create_directories(target);
        std::filesystem::copy(fixture_path(fixture), target, std::filesystem::copy_options::recursive);
        return target;
    }

private:
    // Gives the owner every right on `folder` and the folders below it.
    static void make_removable(const std::filesystem::path& folder) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            make_removable(it->path());
        }
    }

    // Removes `name` in the folder open at `parent_fd`, and all below it, one
    // folder at a time from the one above, whatever the depth.
    static void remove_tree(int parent_fd, const char* name) {
        const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ::unlinkat(parent_fd, name, 0);
            return;
        }
        if (DIR* listing = ::fdopendir(::dup(fd))) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view entry_name = entry->d_name;
                if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
            }
            ::closedir(listing);
            for (const std::string& entry_name : names) remove_tree(fd, entry_name.c_str());
        }
        ::close(fd);
        ::unlinkat(parent_fd, name, AT_REMOVEDIR);
    }

    std::filesystem::path root_;
    int socket_fd_ = -1;
};

}  // namespace tavrik::testing
