// The proposal and skill-draft commands over their record folders.
#include <algorithm>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "skills/held_account.h"
#include "skills/records/drafts.h"
#include "skills/records/proposals.h"
#include "skills/records/records_internal.h"

namespace savrun::skills::records {

namespace {

using Json = nlohmann::ordered_json;

// The folder, the limits, then the refusals.
const RecordKind kProposals{"propuestas", kProposalMaxBytes, kProposalMaxRecords,
                            {"PROPOSALS_INVALID", "Propuesta no válida"},
                            {"PROPOSALS_TOO_LONG", "El registro de la propuesta es demasiado largo"},
                            {"PROPOSALS_FULL", "Hay demasiadas propuestas guardadas: descarta algunas"},
                            "SAVRUN_DATA_DIR_MISSING"};
const RecordKind kDrafts{"skills-borradores", kDraftMaxBytes, kDraftMaxRecords,
                         {"SKILLS_DRAFT_INVALID", "Borrador no válido"},
                         {"SKILLS_DRAFT_TOO_LONG", "El borrador es demasiado largo"},
                         {"SKILLS_DRAFTS_FULL", "Hay demasiados borradores pendientes: aprueba o descarta algunos"},
                         "SKILLS_DATA_DIR_MISSING"};

base::AppError refused(RecordKind::Refusal refusal) {
    return base::AppError(std::string(refusal.code), std::string(refusal.text));
}

// held lives until the function returns, so the account stays held while the folder is read; the
// other record commands keep it in a local for the same reason.
Result<Json> list_of(const RecordKind& kind, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    return list_records(kind, held.account.user_id);
}

Result<Json> add_to(const RecordKind& kind, RecordIds& ids, const Json& record,
                    const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    return Json(TRY(add_record(kind, ids, record, held.account.user_id)));
}

// An id that cannot name a record is refused as the kind's invalid value.
Result<Json> remove_from(const RecordKind& kind, const std::string& id, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    // remove_record joins the id to a file name without checking it, so this test has to come
    // first. It runs after the hold, so an identity problem is reported ahead of a bad id.
    if (!valid_record_id(id)) return std::unexpected(refused(kind.invalid));
    TRY(remove_record(kind, id, held.account.user_id));
    return nullptr;
}

// Why a stored text is not JSON, as "<what> at line <n> column <m>".
class ParseProblem : public nlohmann::json_sax<nlohmann::json> {
public:
    // The value events are accepted and dropped: the parse is run only to reach its error, so no
    // tree is built.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Keeps the byte position and the bare reason; returning false stops the parse at this first
    // error.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        position_ = position;
        std::string_view what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 3: <what>"
        if (const auto column = what.find("column "); column != std::string_view::npos) {
            // Searching from "column " finds the colon that ends the library's own position
            // prefix. When either marker is absent the whole message is kept.
            if (const auto colon = what.find(": ", column); colon != std::string_view::npos)
                what = what.substr(colon + 2);
        }
        what_ = std::string(what);
        return false;
    }

    std::string text(std::string_view bytes) const {
        const auto upto = bytes.substr(0, std::min(bytes.size(), position_ > 0 ? position_ - 1 : 0));
        const auto line = 1 + std::ranges::count(upto, '\n');
        const auto last = upto.rfind('\n');
        const auto column = last == std::string_view::npos ? upto.size() + 1 : upto.size() - last;
        return fmt::format("{} at line {} column {}", what_.empty() ? "invalid JSON" : what_, line, column);
    }

private:
    std::size_t position_ = 0;
    std::string what_;
};

std::string parse_problem(std::string_view bytes) {
    ParseProblem problem;
    (void)nlohmann::json::sax_parse(bytes, &problem);
    return problem.text(bytes);
}

}  // namespace

Result<Json> proposal_list(const std::optional<core::Identity>& identity) { return list_of(kProposals, identity); }

Result<Json> proposal_add(RecordIds& ids, const Json& proposal, const std::optional<core::Identity>& identity) {
    return add_to(kProposals, ids, proposal, identity);
}

// Reads the stored record, checks the change against it, merges in memory and writes the whole
// record back. Every refusal comes before the write, so a refused change leaves the file alone.
Result<Json> proposal_update(const std::string& id, const Json& patch, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    if (!valid_record_id(id)) return std::unexpected(refused(kProposals.invalid));
    if (!patch.is_object()) return std::unexpected(base::AppError("PROPOSALS_CHANGE_INVALID", "Cambio no válido"));
    const auto dir = TRY(record_folder(kProposals, held.account.user_id));
    const std::string name = id + ".json";
    // A failed read ends the update, so a patch for an id without a file never creates a record.
    const std::string bytes = TRY(dir.read_file(name, kProposalMaxBytes));
    auto record = base::parse_json_bounded(bytes);
    // Only a syntax error gets a line and column. The parser's other refusals, and valid JSON that
    // is not an object, are reported below as a damaged record.
    if (!record && record.error() == base::JsonRefusal::Invalid)
        return std::unexpected(base::AppError::plain(parse_problem(bytes)));
    if (!record || !record->is_object())
        return std::unexpected(base::AppError("PROPOSALS_RECORD_CORRUPT", "Registro dañado"));
    // A proposal starts running once, from pending: a second approval (a
    // second window, a double click) must not start a second thread and run.
    // A "running" that names no thread was claimed by a start that never got
    // its thread (the account signed out meanwhile): nothing runs it, so it
    // may start again.
    const auto status = patch.find("status");
    // stored and stored_execution point into the record, and the merge below can move its members:
    // they must not be used after it begins.
    const auto stored = record->find("status");
    const auto stored_execution = record->find("execution");
    // An absent threadId yields the null default, which is not a string, so it counts the same as
    // a null or numeric one.
    const bool names_thread = stored_execution != record->end() && stored_execution->is_object() &&
                              stored_execution->value("threadId", Json()).is_string();
    // With status "running", an execution of {"threadId":"t1"} is not stranded and a second start
    // is refused; a missing execution, or one whose threadId is null, is stranded and may start
    // again.
    const bool stranded = stored != record->end() && *stored == "running" && !names_thread;
    // Only a patch that sets "running" is tested; other status changes pass. A stored record
    // without a status is refused too, since it is not "pending".
    if (status != patch.end() && *status == "running" && !stranded &&
        (stored == record->end() || *stored != "pending"))
        return std::unexpected(
            base::AppError("PROPOSALS_NOT_PENDING", "La propuesta ya no está pendiente: no se ejecuta otra vez"));
    // The merge is one level deep: a patch of {"execution":{"threadId":"t1"}} drops whatever else
    // the stored execution held. Removing a member that is not there does nothing.
    for (const auto& [key, value] : patch.items()) {
        if (key == "id") continue;
        if (value.is_null()) record->erase(key);
        else (*record)[key] = value;
    }
    // Replaced in one step; a record grown past the limit is refused and the
    // stored one stays as it was.
    TRY(dir.write_file(name, compact_record(*record), kProposalMaxBytes));
    return nullptr;
}

Result<Json> proposal_remove(const std::string& id, const std::optional<core::Identity>& identity) {
    return remove_from(kProposals, id, identity);
}

Result<Json> skill_drafts_list(const std::optional<core::Identity>& identity) { return list_of(kDrafts, identity); }

Result<Json> skill_draft_add(RecordIds& ids, const Json& draft, const std::optional<core::Identity>& identity) {
    return add_to(kDrafts, ids, draft, identity);
}

Result<Json> skill_draft_remove(const std::string& id, const std::optional<core::Identity>& identity) {
    return remove_from(kDrafts, id, identity);
}

Result<void> check_markdown_size(std::string_view content) {
    // Counts bytes, not characters, and exactly the limit passes.
    if (content.size() > kMarkdownMaxBytes)
        return std::unexpected(base::AppError("PROPOSALS_DOC_TOO_BIG", "El documento excede el límite de 2 MB"));
    return {};
}

std::string markdown_file_name(std::string_view name) {
    // Letters, digits, "-", "." and "_" stay; anything else (a slash, NUL,
    // a blank, a byte that is not UTF-8) becomes "-".
    std::u32string kept;
    for (std::size_t pos = 0; pos < name.size();) {
        // The loop has no step of its own: utf8_next moves pos forward.
        const auto c = base::utf8_next(name, pos);
        const bool keep = c && (*c == U'-' || *c == U'.' || *c == U'_' || base::is_unicode_letter_or_digit(*c));
        kept += keep ? *c : U'-';
    }
    // Trimming both ends keeps a name from starting with a dot: "../Plan A/" becomes "..-Plan-A-",
    // then "Plan-A", and leaves as "Plan-A.md".
    const auto first = kept.find_first_not_of(U"-.");
    if (first == std::u32string::npos) return "propuesta.md";
    kept = kept.substr(first, kept.find_last_not_of(U"-.") - first + 1);
    // Cut while still in code points, so no multi-byte character is split when encoded below. The
    // suffix comes on top: 80 characters can become 83.
    if (kept.size() > 80) kept.resize(80);
    std::string out;
    for (char32_t c : kept) base::append_utf8(out, c);
    // The test is case-sensitive: "plan.md" stays as it is, "plan.MD" becomes "plan.MD.md".
    if (!out.ends_with(".md")) out += ".md";
    return out;
}

}  // namespace savrun::skills::records
