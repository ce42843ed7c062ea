#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

std::filesystem::path runtime_base() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info{};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) return runtime;
    }
    std::error_code ignored;
    auto temp = std::filesystem::temp_directory_path(ignored);
    return ignored ? std::filesystem::path("/tmp") : temp;
}

}  // namespace

std::expected<UnixListener, std::error_code> UnixListener::bind_private(std::string_view name, int backlog) {
    // mkdtemp makes the folder 0700 and never reuses an existing one.
    std::string pattern = (runtime_base() / "savrun-sock-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
    const std::filesystem::path folder(pattern);
    auto give_up = [&](std::error_code error) -> std::expected<UnixListener, std::error_code> {
        ::rmdir(folder.c_str());
        return std::unexpected(error);
    };
    const auto path = folder / std::string(name);
    auto address = address_of(path);
    if (!address) return give_up(std::make_error_code(std::errc::filename_too_long));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return give_up(last_error());
    // Nobody else can reach into the fresh folder before the socket is
    // made 0600 below.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) return give_up(last_error());
    UnixListener listener(std::move(fd), path);
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.fd_.get(), backlog) != 0) {
        auto error = last_error();
        return std::unexpected(error);  // the listener removes what it made
    }
    return listener;
}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
    if (this != &other) {
        remove();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

UnixListener::~UnixListener() { remove(); }

void UnixListener::remove() {
    if (!fd_ || path_.empty()) return;
    fd_.reset();
    ::unlink(path_.c_str());
    ::rmdir(path_.parent_path().c_str());
    path_.clear();
}

std::error_code UnixListener::set_nonblocking() {
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    return {};
}

std::optional<LoopbackConnection> UnixListener::try_accept() {
    for (;;) {
        UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return std::nullopt;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid())
            return LoopbackConnection(std::move(fd));
        // Another user's connection: closed before a byte is read or written.
    }
}

std::expected<LoopbackConnection, UnixConnectFault> connect_unix(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(UnixConnectFault::failed);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(UnixConnectFault::failed);
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::unexpected(errno == EAGAIN ? UnixConnectFault::busy : UnixConnectFault::failed);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(UnixConnectFault::failed);
    return LoopbackConnection(std::move(fd));
}

}  // namespace savrun::platform
