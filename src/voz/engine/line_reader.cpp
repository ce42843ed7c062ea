#include "voz/engine/line_reader.h"

#include <array>
#include <span>

#include "base/utf8.h"
#include "platform/pipe_io.h"

namespace savrun::voz {

namespace {

constexpr std::size_t kReadBytes = 8 * 1024;

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

bool LineReader::fill() {
    if (input_ended_ || !fd_) {
        input_ended_ = true;
        return false;
    }
    std::array<char, kReadBytes> buffer;
    auto count = platform::read_blocking(fd_.get(), std::span<char>(buffer));
    if (!count || *count == 0) {
        input_ended_ = true;
        return false;
    }
    buffered_.append(buffer.data(), *count);
    return true;
}

PipeLine LineReader::next() {
    if (ended_) return {};
    std::size_t scanned = 0;
    for (;;) {
        const auto newline = buffered_.find('\n', scanned);
        if (newline != std::string::npos && newline <= max_line_) {
            PipeLine out{PipeLine::Kind::line, buffered_.substr(0, newline)};
            buffered_.erase(0, newline + 1);
            drop_carriage_return(out.text);
            if (!base::utf8_error(out.text)) return out;
            ended_ = true;
            return {};
        }
        if (buffered_.size() > max_line_) {
            // Too long: keep its start, skip the rest up to its line feed.
            PipeLine out{PipeLine::Kind::cut, buffered_.substr(0, max_line_)};
            std::size_t from = max_line_;
            for (;;) {
                const auto end = buffered_.find('\n', from);
                if (end != std::string::npos) {
                    buffered_.erase(0, end + 1);
                    return out;
                }
                buffered_.clear();
                from = 0;
                if (!fill()) return out;
            }
        }
        scanned = buffered_.size();
        if (!fill()) {
            ended_ = true;
            if (buffered_.empty()) return {};
            PipeLine out{PipeLine::Kind::line, std::exchange(buffered_, {})};
            drop_carriage_return(out.text);
            if (base::utf8_error(out.text)) return {};
            return out;
        }
    }
}

}  // namespace savrun::voz
