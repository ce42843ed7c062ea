// Claude Code's most frequent line, an "assistant" message of text blocks
// only, read in one pass without building a JSON value: what the run's
// readers take of it is its session id and its texts. Any other line, and
// any line this reader is not sure of, is left to the full JSON reader, so
// that what is refused or read stays exactly what that reader decides.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::agents {

class AssistantTextLine {
public:
    // True when `line` is, whole, one JSON object whose "type" is
    // "assistant" and whose message's "content" is an array of objects of
    // "type" "text" with a string "text" each. Its fields are then readable
    // until the next call; they may point into `line`. `line` is valid
    // UTF-8 (the run's readers repair it first).
    bool read(std::string_view line);

    // The top level's "session_id" when it is a string.
    const std::optional<std::string_view>& session_id() const { return session_id_; }
    std::span<const std::string_view> texts() const { return texts_; }

private:
    struct Piece {
        bool decoded;
        std::size_t at;
        std::size_t size;
    };
    bool value(std::size_t depth);
    bool string(std::optional<Piece>* into);
    bool plain(std::string_view& out);
    bool key(std::string_view& name);
    bool colon();
    template <class Item>
    bool items(char close, bool empty_allowed, const Item& item);
    bool number();
    bool literal(std::string_view word);
    bool object(std::size_t depth);
    bool array(std::size_t depth);
    bool message();
    bool content();
    bool element();
    void blanks();
    std::string_view view(const Piece& piece) const;

    std::string_view text_;
    std::size_t at_ = 0;
    // The texts that held escapes, decoded one after the other; kept.
    std::string decoded_;
    std::vector<Piece> pieces_;
    std::vector<std::string_view> texts_;
    std::optional<Piece> session_piece_;
    std::optional<std::string_view> session_id_;
    bool content_seen_ = false;
};

}  // namespace savrun::agents
