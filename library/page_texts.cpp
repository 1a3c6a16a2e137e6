#include "library/page_texts.h"

#include "base/search_words.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace qm::library {

namespace {

constexpr int page_bits = 20;

int64_t first_rowid(int64_t id)
{
    return id << page_bits;
}

// The excerpt's room around the first word found, in bytes of the page's text.
constexpr size_t excerpt_before = 60;
constexpr size_t excerpt_bytes = 240;
// Of a page's words found, the ones looked at to place the excerpt.
constexpr size_t placed_marks_looked_at = 200;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool continues_utf8(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool holds_a_word(const std::string& page)
{
    return WordReader(page).next();
}

// The query as FTS5's syntax: every term a string in double quotes, which the tokenizer
// reads as a phrase; terms side by side must all match. Folded words hold no quote.
std::string match_expression(const TextQuery& query)
{
    std::string out;
    for (const auto& term : query.terms) {
        if (!out.empty()) {
            out += ' ';
        }
        out += '"';
        for (size_t k = 0; k < term.size(); ++k) {
            out += k == 0 ? "" : " ";
            out += term[k];
        }
        out += '"';
    }
    return out;
}

struct Span {
    size_t begin;
    size_t end;
    size_t word;  // which of the query's words
};

// Appends `text` with each run of white space as one space.
void append_collapsed(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (is_space(c)) {
            if (out.empty() || out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
}

// The excerpt of `text` around the words of `words` it holds, in plain and marked runs.
std::vector<std::string> excerpt_of(std::string_view text, const std::vector<std::string>& words)
{
    auto which = [&](std::string_view word) -> std::optional<size_t> {
        for (size_t k = 0; k < words.size(); ++k) {
            if (words[k] == word) {
                return k;
            }
        }
        return std::nullopt;
    };
    std::vector<Span> marks;
    WordReader reader(text);
    while (reader.next()) {
        std::optional<size_t> found = which(reader.folded());
        const PrefixCuts cuts = hebrew_prefix_cuts(reader.folded());
        for (size_t k = 0; !found && k < cuts.count; ++k) {
            found = which(reader.folded().substr(cuts.at[k]));
        }
        if (found) {
            marks.push_back({reader.begin(), reader.end(), *found});
        }
    }
    // The window that holds the most of the query's words, from one found word on.
    size_t best = 0;
    size_t best_count = 0;
    const size_t looked_at = std::min(marks.size(), placed_marks_looked_at);
    for (size_t i = 0; i < looked_at; ++i) {
        std::vector<bool> seen(words.size());
        size_t count = 0;
        for (size_t j = i; j < marks.size() && marks[j].end <= marks[i].begin + excerpt_bytes - excerpt_before; ++j) {
            if (!seen[marks[j].word]) {
                seen[marks[j].word] = true;
                ++count;
            }
        }
        if (count > best_count) {
            best = i;
            best_count = count;
        }
    }
    size_t begin = 0;
    if (!marks.empty() && marks[best].begin > excerpt_before) {
        begin = marks[best].begin - excerpt_before;
        // From the next word's start, unless the word found is nearer.
        while (begin < marks[best].begin && !is_space(text[begin])) {
            ++begin;
        }
    }
    size_t end = std::min(text.size(), begin + excerpt_bytes);
    if (end < text.size()) {
        size_t cut = end;
        while (cut > begin && !is_space(text[cut])) {
            --cut;
        }
        end = cut > begin ? cut : end;
        while (end > begin && continues_utf8(text[end])) {
            --end;
        }
    }
    std::vector<std::string> runs(1);
    if (begin > 0) {
        runs.back() = "\xE2\x80\xA6";  // …
    }
    size_t at = begin;
    for (const Span& mark : marks) {
        if (mark.begin < begin) {
            continue;
        }
        if (mark.end > end) {
            break;
        }
        append_collapsed(runs.back(), text.substr(at, mark.begin - at));
        runs.emplace_back(text.substr(mark.begin, mark.end - mark.begin));
        runs.emplace_back();
        at = mark.end;
    }
    append_collapsed(runs.back(), text.substr(at, end - at));
    if (end < text.size()) {
        runs.back() += "\xE2\x80\xA6";
    }
    if (begin == 0 && !runs.front().empty() && runs.front().front() == ' ') {
        runs.front().erase(0, 1);
    }
    return runs;
}

}  // namespace

TextQuery parse_text_query(std::string_view text)
{
    TextQuery query;
    auto add = [&](std::string_view part) {
        std::vector<std::string> term;
        WordReader words(part);
        while (words.next()) {
            term.emplace_back(words.folded());
        }
        if (!term.empty() && query.terms.size() < max_query_terms) {
            query.terms.push_back(std::move(term));
        }
    };
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        if (text[at] == '"') {
            // A phrase, to its closing quote or the end.
            const size_t close = text.find('"', at + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            add(text.substr(at + 1, end - at - 1));
            at = close == std::string_view::npos ? end : close + 1;
            continue;
        }
        // A quote inside a run of text is a word's own (the gershayim of צה"ל typed as
        // one): the run's words are one phrase, as they are written together.
        size_t end = at;
        while (end < text.size() && !is_space(text[end])) {
            ++end;
        }
        add(text.substr(at, end - at));
        at = end;
    }
    return query;
}

struct PageTexts::Connection {
    explicit Connection(db::Database opened)
        : database(std::move(opened)),
          find_id(database.prepare("SELECT id FROM text_files WHERE path = ?1")),
          remove_file(database.prepare("DELETE FROM text_files WHERE id = ?1")),
          remove_pages(database.prepare("DELETE FROM page_texts WHERE rowid >= ?1 AND rowid < ?2")),
          insert_file(database.prepare("INSERT INTO text_files (path, size, modified, outcome, pages) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5)")),
          insert_page(database.prepare("INSERT INTO page_texts (rowid, text) VALUES (?1, ?2)")),
          find_file(database.prepare("SELECT id, size, modified, outcome, pages FROM text_files WHERE path = ?1")),
          set_file(database.prepare("UPDATE text_files SET outcome = ?2, pages = ?3 WHERE id = ?1")),
          any_page(database.prepare("SELECT 1 FROM page_texts WHERE rowid >= ?1 AND rowid < ?2 LIMIT 1")),
          list(database.prepare("SELECT id, path, size, modified, outcome FROM text_files WHERE outcome != ?1")),
          ranked(database.prepare("SELECT rowid, rank FROM page_texts WHERE page_texts MATCH ?1 LIMIT ?2")),
          unranked(database.prepare("SELECT rowid FROM page_texts WHERE page_texts MATCH ?1 LIMIT ?2")),
          page_text(database.prepare("SELECT text FROM page_texts WHERE rowid = ?1")),
          file_of(database.prepare("SELECT path, size, modified FROM text_files WHERE id = ?1 AND outcome = ?2"))
    {
    }

    void remove(int64_t id)
    {
        remove_pages.bind_integer(1, first_rowid(id)).bind_integer(2, first_rowid(id + 1)).run();
        remove_file.bind_integer(1, id).run();
    }

    void remove(const std::string& path)
    {
        db::ResetAfter reset{find_id};
        if (find_id.bind_text(1, path).step() == db::Step::Row) {
            const int64_t old = find_id.column_integer(0);
            find_id.reset();
            remove(old);
        }
    }

    // The rowids `statement` gives for the query, at most `limit`.
    std::vector<int64_t> rowids(db::Statement& statement, const std::string& expression, size_t limit)
    {
        std::vector<int64_t> found;
        db::ResetAfter reset{statement};
        statement.bind_text(1, expression).bind_integer(2, static_cast<int64_t>(limit));
        while (statement.step() == db::Step::Row) {
            found.push_back(statement.column_integer(0));
        }
        return found;
    }

    // The best `limit` of the first `ranked_pages` pages the query finds in the index's
    // order, best first, and whether it found more than those.
    std::pair<std::vector<int64_t>, bool> best_rowids(const std::string& expression, size_t limit)
    {
        std::vector<std::pair<double, int64_t>> scored;
        {
            db::ResetAfter reset{ranked};
            ranked.bind_text(1, expression).bind_integer(2, static_cast<int64_t>(ranked_pages + 1));
            while (ranked.step() == db::Step::Row) {
                scored.emplace_back(ranked.column_real(1), ranked.column_integer(0));
            }
        }
        const bool more = scored.size() > ranked_pages;
        scored.resize(std::min(scored.size(), ranked_pages));
        // bm25 scores are negative, the best the lowest; equal scores keep the index's order.
        const size_t kept = std::min(limit, scored.size());
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end());
        std::vector<int64_t> found;
        found.reserve(kept);
        for (size_t k = 0; k < kept; ++k) {
            found.push_back(scored[k].second);
        }
        return {std::move(found), more};
    }

    // Declared before the statements, which must go before their connection does.
    db::Database database;
    db::Statement find_id;
    db::Statement remove_file;
    db::Statement remove_pages;
    db::Statement insert_file;
    db::Statement insert_page;
    db::Statement find_file;
    db::Statement set_file;
    db::Statement any_page;
    db::Statement list;
    db::Statement ranked;
    db::Statement unranked;
    db::Statement page_text;
    db::Statement file_of;
};

PageTexts::PageTexts(db::SharedFile& file) : connections_(file) {}

PageTexts::~PageTexts() = default;

PieceTaken PageTexts::take(TextPiece piece)
{
    auto held = connections_.writing();
    Connection& c = *held;
    struct Row {
        int64_t id;
        FileDetail detail;
        TextOutcome outcome;
        uint64_t pages;
    };
    std::optional<Row> row;
    {
        db::ResetAfter reset{c.find_file};
        if (c.find_file.bind_text(1, piece.path).step() == db::Step::Row) {
            row = Row{c.find_file.column_integer(0), FileDetail{c.find_file.column_integer(1), c.find_file.column_integer(2)},
                      static_cast<TextOutcome>(c.find_file.column_integer(3)),
                      static_cast<uint64_t>(c.find_file.column_integer(4))};
        }
    }
    const bool anew = piece.first_page == 0;
    if (!anew && (!row || row->outcome != TextOutcome::Reading || row->detail != piece.detail ||
                  row->pages != piece.first_page)) {
        return PieceTaken::OutOfOrder;
    }
    const uint64_t had = anew ? 0 : row->pages;
    if (had + piece.pages.size() > max_file_pages) {
        return PieceTaken::TooLarge;
    }
    db::Transaction transaction(c.database);
    int64_t id = anew ? 0 : row->id;
    if (anew) {
        if (row) {
            c.remove(row->id);
        }
        c.insert_file.bind_text(1, piece.path)
            .bind_integer(2, piece.detail.size)
            .bind_integer(3, piece.detail.modified_ms)
            .bind_integer(4, static_cast<int64_t>(TextOutcome::Reading))
            .bind_integer(5, 0);
        c.insert_file.run();
        id = c.database.last_insert_id();
    }
    // Only pages that hold a word are kept: no query finds another.
    const int64_t first = first_rowid(id) + static_cast<int64_t>(had);
    for (size_t k = 0; k < piece.pages.size(); ++k) {
        if (holds_a_word(piece.pages[k])) {
            c.insert_page.bind_integer(1, first + static_cast<int64_t>(k)).bind_text(2, piece.pages[k]).run();
        }
    }
    TextOutcome outcome = TextOutcome::Reading;
    if (piece.last) {
        db::ResetAfter reset{c.any_page};
        const bool read = c.any_page.bind_integer(1, first_rowid(id)).bind_integer(2, first_rowid(id + 1)).step() ==
                          db::Step::Row;
        outcome = read ? TextOutcome::Read : TextOutcome::NoText;
    }
    c.set_file.bind_integer(1, id)
        .bind_integer(2, static_cast<int64_t>(outcome))
        .bind_integer(3, static_cast<int64_t>(had + piece.pages.size()));
    c.set_file.run();
    transaction.commit();
    return piece.last ? PieceTaken::Saved : PieceTaken::Pending;
}

void PageTexts::mark(const std::string& path, const FileDetail& detail, TextOutcome outcome)
{
    auto held = connections_.writing();
    Connection& c = *held;
    db::Transaction transaction(c.database);
    c.remove(path);
    c.insert_file.bind_text(1, path)
        .bind_integer(2, detail.size)
        .bind_integer(3, detail.modified_ms)
        .bind_integer(4, static_cast<int64_t>(outcome))
        .bind_integer(5, 0);
    c.insert_file.run();
    transaction.commit();
}

void PageTexts::for_each(
    const std::function<void(std::string_view path, const FileDetail& detail, TextOutcome outcome)>& visit)
{
    auto c = connections_.reading();
    if (!c) {
        return;
    }
    db::ResetAfter reset{c->list};
    c->list.bind_integer(1, static_cast<int64_t>(TextOutcome::Reading));
    while (c->list.step() == db::Step::Row) {
        visit(c->list.column_text(1), FileDetail{c->list.column_integer(2), c->list.column_integer(3)},
              static_cast<TextOutcome>(c->list.column_integer(4)));
    }
}

size_t PageTexts::prune(const LibraryDetails& details)
{
    // Listed and removed on the connection that writes, so that no save comes between.
    auto c = connections_.writing(db::Absent::NothingToDo);
    if (!c) {
        return 0;
    }
    std::vector<int64_t> gone;
    {
        // Every row, those being read too: no outcome is -1.
        db::ResetAfter reset{c->list};
        c->list.bind_integer(1, -1);
        while (c->list.step() == db::Step::Row) {
            const FileDetail detail{c->list.column_integer(2), c->list.column_integer(3)};
            if (!details.still_holds(c->list.column_text(1), detail)) {
                gone.push_back(c->list.column_integer(0));
            }
        }
    }
    if (gone.empty()) {
        return 0;
    }
    db::Transaction transaction(c->database);
    for (int64_t id : gone) {
        c->remove(id);
    }
    transaction.commit();
    c->database.return_free_pages();
    return gone.size();
}

TextSearch PageTexts::search(const TextQuery& query, size_t limit, std::chrono::milliseconds budget)
{
    TextSearch result;
    limit = std::min(limit, max_matches);
    if (query.terms.empty() || limit == 0) {
        return result;
    }
    auto c = connections_.reading();
    if (!c) {
        return result;
    }
    const std::string expression = match_expression(query);
    std::vector<int64_t> found;
    {
        // Only the queries have a deadline, whatever they throw.
        struct NoDeadline {
            db::Database& database;
            ~NoDeadline() { database.set_deadline(std::nullopt); }
        } no_deadline{c->database};
        const auto start = std::chrono::steady_clock::now();
        try {
            c->database.set_deadline(start + budget * 2 / 3);
            std::tie(found, result.unranked) = c->best_rowids(expression, limit);
        } catch (const db::DatabaseError& error) {
            if (!error.means_interrupted()) {
                throw;
            }
            result.unranked = true;
            // The first pages the index holds cost only what finding them costs.
            c->database.set_deadline(start + budget);
            try {
                found = c->rowids(c->unranked, expression, limit);
            } catch (const db::DatabaseError& again) {
                if (!again.means_interrupted()) {
                    throw;
                }
            }
        }
    }
    std::vector<std::string> words;
    for (const auto& term : query.terms) {
        words.insert(words.end(), term.begin(), term.end());
    }
    for (int64_t rowid : found) {
        TextMatch match;
        {
            db::ResetAfter reset{c->file_of};
            // The pages of a file still being read are not found yet.
            if (c->file_of.bind_integer(1, rowid >> page_bits)
                    .bind_integer(2, static_cast<int64_t>(TextOutcome::Read))
                    .step() == db::Step::Done) {
                continue;
            }
            match.path = c->file_of.column_text(0);
            match.detail = FileDetail{c->file_of.column_integer(1), c->file_of.column_integer(2)};
        }
        match.page = static_cast<uint32_t>(rowid & ((int64_t{1} << page_bits) - 1));
        {
            db::ResetAfter reset{c->page_text};
            if (c->page_text.bind_integer(1, rowid).step() == db::Step::Row) {
                match.excerpt = excerpt_of(c->page_text.column_text(0), words);
            }
        }
        result.matches.push_back(std::move(match));
    }
    return result;
}

}  // namespace qm::library
