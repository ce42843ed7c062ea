// Reads and writes inside a pinned folder, all relative to its held
// descriptor.
#include <array>
#include <limits>

#include "base/encoding.h"
#include "core/pinned_dir.h"
#include "core/pinned_common.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"

namespace savrun::core {

namespace {

using pinned_detail::fail;

// A file being read may lose its name after it was opened, when a replace
// lands on it meanwhile: what was opened is still the old, whole content.
enum class Unlinked { refused, allowed };

Result<void> check_regular(const platform::NodeInfo& info, Unlinked unlinked = Unlinked::refused) {
    const bool links_ok = info.links == 1 || (info.links == 0 && unlinked == Unlinked::allowed);
    if (info.kind != platform::NodeKind::regular_file || !links_ok) return fail(pinned_text::kRegularOnly);
    return {};
}

Result<void> check_size(std::uint64_t size, std::uint64_t limit) {
    if (size > limit) return fail(pinned_text::kTooLarge);
    return {};
}

// ".savrun-replace-<32 hex digits>.tmp", new for every write.
Result<std::string> temporary_name() {
    std::array<std::uint8_t, 16> bytes{};
    if (const auto err = platform::fill_random(bytes)) return fail(err);
    return ".savrun-replace-" + base::to_hex(bytes) + ".tmp";
}

}  // namespace

Result<void> ensure_regular_file(const UniqueFd& file) {
    TRY(regular_file_size(file));
    return {};
}

Result<std::uint64_t> regular_file_size(const UniqueFd& file) {
    const auto info = platform::node_info(file);
    if (!info) return fail(info.error());
    TRY(check_regular(*info));
    return info->size;
}

Result<UniqueFd> create_new_at(const UniqueFd& folder, std::string_view name) {
    TRY(validate_path_component(name));
    TRY(check_relative_name(name));
    auto fd = platform::create_exclusive_at(folder, std::string(name));
    if (!fd) return fail(std::string(pinned_text::kCreatePrefix) + base::io_error_text(fd.error()));
    return std::move(*fd);
}

Result<void> rename_at(const UniqueFd& folder, std::string_view from, std::string_view to) {
    TRY(check_relative_name(from));
    TRY(check_relative_name(to));
    auto renamed = platform::rename_within(folder, std::string(from), std::string(to));
    if (!renamed) return fail(std::string(pinned_text::kRenamePrefix) + base::io_error_text(renamed.error()));
    return {};
}

Result<void> delete_by_name(const UniqueFd& folder, std::string_view name) {
    TRY(check_relative_name(name));
    auto removed = platform::remove_at(folder, std::string(name));
    if (!removed) return fail(removed.error());
    return {};
}

Result<std::string> read_capped(const UniqueFd& file, std::uint64_t limit) {
    std::string bytes;
    TRY(read_capped_into(file, limit, bytes));
    return bytes;
}

Result<void> read_capped_into(const UniqueFd& file, std::uint64_t limit, std::string& out,
                              const platform::ReadHint& hint) {
    // One byte past the limit is enough to tell that the file is too large.
    const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    auto read = platform::read_at_into(file, 0, static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX)), out,
                                       hint);
    if (!read) return fail(read.error());
    return check_size(out.size(), limit);
}

Result<OpenedFile> open_file_at(const UniqueFd& folder, std::string_view name, std::uint64_t limit) {
    TRY(validate_path_component(name));
    auto opened = TRY(open_readable_at(folder, name));
    TRY(check_regular(opened.info, Unlinked::allowed));
    TRY(check_size(opened.info.size, limit));
    return OpenedFile{std::move(opened.fd), opened.info.size};
}

Result<UniqueFd> PinnedDir::open_file(std::string_view name, std::uint64_t limit) const {
    TRY(validate_path_component(name));
    const UniqueFd* dir = TRY(folder());
    return TRY(open_file_at(*dir, name, limit)).fd;
}

Result<std::string> PinnedDir::read_file(std::string_view name, std::uint64_t limit) const {
    TRY(validate_path_component(name));
    const UniqueFd* dir = TRY(folder());
    const auto file = TRY(open_file_at(*dir, name, limit));
    // The file may have grown since its size was checked.
    std::string bytes;
    TRY(read_capped_into(file.fd, limit, bytes, {.size = file.size}));
    return bytes;
}

Result<void> PinnedDir::write_file(std::string_view name, std::string_view bytes, std::uint64_t limit) const {
    TRY(validate_path_component(name));
    TRY(check_size(bytes.size(), limit));
    const UniqueFd* dir = TRY(folder());
    TRY(check_relative_name(name));
    const std::string temp = TRY(temporary_name());
    const UniqueFd temp_fd = TRY(create_new_at(*dir, temp));

    auto replaced = [&]() -> Result<void> {
        if (auto written = platform::write_all(temp_fd, bytes); !written) return fail(written.error());
        if (auto flushed = platform::flush_to_disk(temp_fd); !flushed) return fail(flushed.error());
        // The rename replaces whatever the name then holds; only a missing
        // name or a plain single-link file may be replaced, and a replaced
        // file keeps its read, write and execute bits (a script stays
        // executable); set-id bits are never carried over.
        if (auto target = platform::node_info_at(*dir, std::string(name)); target) {
            TRY(check_regular(*target));
            if (auto kept = platform::set_permissions(temp_fd, target->permissions & 0777); !kept)
                return fail(kept.error());
        } else if (target.error() != std::errc::no_such_file_or_directory) {
            return fail(target.error());
        }
        // Someone may have linked the temporary file meanwhile.
        TRY(ensure_regular_file(temp_fd));
        return rename_at(*dir, temp, name);
    }();
    if (replaced) return {};
    if (auto removed = delete_by_name(*dir, temp); !removed)
        return fail(replaced.error().message() + std::string(pinned_text::kTempLeft) + removed.error().message());
    return replaced;
}

Result<UniqueFd> PinnedDir::write_new_verified(std::string_view name, std::string_view bytes,
                                                   std::uint64_t limit) const {
    TRY(validate_path_component(name));
    TRY(check_size(bytes.size(), limit));
    const UniqueFd* dir = TRY(folder());
    {
        const UniqueFd out = TRY(open_at(*dir, name, OpenIntent::new_file));
        if (auto written = platform::write_all(out, bytes); !written) {
            ignore_failure(delete_by_name(*dir, name), "the write's own failure is the one reported");
            return fail(written.error());
        }
    }
    // Read back what the agent will be given: the file as it is now on disk.
    UniqueFd in = TRY(open_at(*dir, name, OpenIntent::file_to_read));
    const bool same = ensure_regular_file(in).has_value() && [&] {
        const auto back = platform::read_from_start(in, static_cast<std::uint64_t>(bytes.size()) + 1);
        return back && *back == bytes;
    }();
    if (!same) {
        in.reset();
        ignore_failure(delete_by_name(*dir, name), "the changed copy is the failure reported");
        return fail(pinned_text::kCopyChanged);
    }
    return in;
}

Result<void> PinnedDir::delete_file(std::string_view name) const {
    TRY(validate_path_component(name));
    const UniqueFd* dir = TRY(folder());
    return delete_by_name(*dir, name);
}

}  // namespace savrun::core
