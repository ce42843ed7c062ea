#include "agents/graph_calls.h"

#include "base/utf8.h"
#include "graph/graph.h"

namespace savrun::agents {

namespace {

std::uint64_t char_count(std::string_view text) {
    std::uint64_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) (void)base::utf8_next(text, pos);
    return count;
}

}  // namespace

std::vector<GraphCallReport> graph_call_reports(std::span<const GraphCall> calls,
                                                const std::filesystem::path& project) {
    std::vector<GraphCallReport> reports;
    reports.reserve(calls.size());
    for (const auto& call : calls) {
        const auto mentions = graph::measure_file_mentions(project, call.output);
        reports.push_back({call.tool, clip_text(call.input, kGraphInputChars), char_count(call.output) / 4,
                           mentions.raw_tokens, mentions.files});
    }
    return reports;
}

}  // namespace savrun::agents
