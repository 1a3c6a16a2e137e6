#include "library/page_texts.h"

#include "base/search_words.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qm::library {

namespace {

// Room for 1,048,576 pages a file, above max_file_pages. Stored rowids depend on this split, so
// another value would make pages already saved point at the wrong files.
constexpr int page_bits = 20;

// The rowid of a file's page 0. File 3 starts at 3 * 1,048,576 = 3,145,728, so its page 5 is
// 3,145,733; first_rowid(id + 1) is the end, not included, of the file's range.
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

// Which forms of a query's words a match expression finds.
enum class Forms { Exact, AlsoCut };

// Whether some word of the query can be found by taking prefix letters off a page's:
// otherwise its exact forms are all its forms.
bool has_cut_forms(const TextQuery& query)
{
    return std::ranges::any_of(query.terms, [](const auto& term) { return std::ranges::any_of(term, may_follow_prefix); });
}

// The query as FTS5's syntax: every term a string in double quotes, which the tokenizer
// reads as a phrase; terms side by side must all match. Folded words hold no quote.
std::string match_expression(const TextQuery& query, Forms forms)
{
    std::string out;
    for (const auto& term : query.terms) {
        if (!out.empty()) {
            out += ' ';
        }
        out += '"';
        if (forms == Forms::Exact) {
            out += db::exact_forms_only;
        }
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

// The query's words, each with its place among them (a word given twice, its first):
// looking a page's word up costs the same however many words the query has.
class QueryWords {
public:
    explicit QueryWords(const TextQuery& query)
    {
        for (const auto& term : query.terms) {
            words_.insert(words_.end(), term.begin(), term.end());
        }
        // The keys view words_, which no longer changes.
        for (size_t k = 0; k < words_.size(); ++k) {
            places_.try_emplace(words_[k], places_.size());
        }
    }
    QueryWords(const QueryWords&) = delete;
    QueryWords& operator=(const QueryWords&) = delete;

    std::optional<size_t> place(std::string_view word) const
    {
        const auto it = places_.find(word);
        return it == places_.end() ? std::nullopt : std::optional<size_t>(it->second);
    }
    size_t size() const { return places_.size(); }

private:
    std::vector<std::string> words_;
    std::unordered_map<std::string_view, size_t> places_;
};

// Whether an excerpt marks the words found, or is the page's opening words alone, which
// costs nothing but the excerpt's own bytes.
enum class Marking { Words, None };

// Appends `text` with each run of white space as one space.
void append_collapsed(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (is_space(c)) {
            // An empty `out` still gets its space: the run between two neighbouring marked words
            // may be just that space.
            if (out.empty() || out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
}

// The excerpt of `text` around the words of `words` it holds, in plain and marked runs.
std::vector<std::string> excerpt_of(std::string_view text, const QueryWords& words, Marking marking)
{
    std::vector<Span> marks;
    WordReader reader(marking == Marking::Words ? text : std::string_view());
    while (reader.next()) {
        std::optional<size_t> found = words.place(reader.folded());
        const PrefixCuts cuts = hebrew_prefix_cuts(reader.folded());
        for (size_t k = 0; !found && k < cuts.count; ++k) {
            found = words.place(reader.folded().substr(cuts.at[k]));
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

using Clock = std::chrono::steady_clock;

// The connection's deadline for as long as it lives, whatever is thrown.
struct DeadlineFor {
    DeadlineFor(db::Database& database, Clock::time_point deadline) : database(database)
    {
        database.set_deadline(deadline);
    }
    ~DeadlineFor() { database.set_deadline(std::nullopt); }
    DeadlineFor(const DeadlineFor&) = delete;
    DeadlineFor& operator=(const DeadlineFor&) = delete;
    db::Database& database;
};

// What ranking looked at: the pages it scored, in the index's order, and how it ended.
struct Ranking {
    std::vector<std::pair<double, int64_t>> scored;  // bm25 score and rowid
    bool more = false;  // the query finds more than ranked_pages pages
    bool out_of_time = false;
};

// Scores the first ranked_pages pages `ranked` finds in the index's order, until
// `deadline`; what was scored by then stays.
Ranking rank_pages(db::Statement& ranked, db::Database& database, const std::string& expression,
                   Clock::time_point deadline)
{
    Ranking ranking;
    const DeadlineFor limited{database, deadline};
    db::ResetAfter reset{ranked};
    ranked.bind_text(1, expression).bind_integer(2, static_cast<int64_t>(ranked_pages + 1));
    try {
        while (ranked.step() == db::Step::Row) {
            ranking.scored.emplace_back(ranked.column_real(1), ranked.column_integer(0));
            // Looked at here too, as SQLite's own look comes only every so many steps.
            if (ranking.scored.size() <= ranked_pages && Clock::now() >= deadline) {
                ranking.out_of_time = true;
                break;
            }
        }
    } catch (const db::DatabaseError& error) {
        if (!error.means_interrupted()) {
            throw;
        }
        ranking.out_of_time = true;
    }
    if (ranking.scored.size() > ranked_pages) {
        ranking.more = true;
        ranking.scored.resize(ranked_pages);
    }
    return ranking;
}

// Whether the page of `rowid` is of a file that has been read whole, each file looked up
// once a search: the pages of a file still being read are not found yet.
bool of_a_read_file(db::Statement& file_of, std::unordered_map<int64_t, bool>& files, int64_t rowid)
{
    const auto [it, fresh] = files.try_emplace(rowid >> page_bits, false);
    if (fresh) {
        db::ResetAfter reset{file_of};
        it->second = file_of.bind_integer(1, rowid >> page_bits)
                         .bind_integer(2, static_cast<int64_t>(TextOutcome::Read))
                         .step() == db::Step::Row;
    }
    return it->second;
}

struct PageCount {
    size_t pages = 0;
    bool exact = false;  // every page was counted
};

// Counts the pages of read files that `in_order` finds for `expression`, up to
// counted_pages and until `deadline`.
PageCount count_pages(db::Statement& in_order, db::Statement& file_of, db::Database& database,
                      std::unordered_map<int64_t, bool>& files, const std::string& expression,
                      Clock::time_point deadline)
{
    PageCount count;
    try {
        const DeadlineFor limited{database, deadline};
        db::ResetAfter reset{in_order};
        in_order.bind_text(1, expression).bind_integer(2, 0);
        while (Clock::now() < deadline) {
            if (in_order.step() == db::Step::Done) {
                count.exact = true;
                break;
            }
            if (of_a_read_file(file_of, files, in_order.column_integer(0))) {
                if (count.pages == counted_pages) {
                    break;
                }
                ++count.pages;
            }
        }
    } catch (const db::DatabaseError& error) {
        if (!error.means_interrupted()) {
            throw;
        }
    }
    return count;
}

}  // namespace

// Reads the text once from left to right: a part in quotes is one term, and so is each run without
// white space elsewhere. The text red "old house" gives the terms {red} and {old, house}, which
// match_expression writes as "red" "old house".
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
            // With no closing quote the phrase runs to the end; a quote as the text's last
            // character gives an empty part, which adds no term.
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
          insert_file(database.prepare("INSERT INTO text_files (path, size, modified, outcome, pages, version) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")),
          insert_page(database.prepare("INSERT INTO page_texts (rowid, text) VALUES (?1, ?2)")),
          find_file(database.prepare("SELECT id, size, modified, outcome, pages, bytes FROM text_files WHERE path = ?1")),
          set_file(database.prepare("UPDATE text_files SET outcome = ?2, pages = ?3, bytes = ?4 WHERE id = ?1")),
          any_page(database.prepare("SELECT 1 FROM page_texts WHERE rowid >= ?1 AND rowid < ?2 LIMIT 1")),
          list(database.prepare("SELECT id, path, size, modified, outcome, version FROM text_files WHERE outcome != ?1")),
          ranked(database.prepare("SELECT rowid, rank FROM page_texts WHERE page_texts MATCH ?1 LIMIT ?2")),
          in_order(database.prepare("SELECT rowid FROM page_texts WHERE page_texts MATCH ?1 AND rowid >= ?2")),
          page_text(database.prepare("SELECT text FROM page_texts WHERE rowid = ?1")),
          file_of(database.prepare("SELECT path, size, modified FROM text_files WHERE id = ?1 AND outcome = ?2"))
    {
    }

    // Deletes the pages by their range of rowids and then the file's row. The two belong in one
    // transaction, which the callers open, or a failure between them would leave a row without its
    // pages.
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
            // The id is copied out and the SELECT ended before the row it stands on is deleted.
            find_id.reset();
            remove(old);
        }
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
    db::Statement in_order;
    db::Statement page_text;
    db::Statement file_of;
};

PageTexts::PageTexts(db::SharedFile& file) : connections_(file) {}

// Defined here, where Connection is complete, because the unique_ptr needs the whole type to
// delete it.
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
        uint64_t bytes;
    };
    std::optional<Row> row;
    {
        db::ResetAfter reset{c.find_file};
        if (c.find_file.bind_text(1, piece.path).step() == db::Step::Row) {
            row = Row{c.find_file.column_integer(0), FileDetail{c.find_file.column_integer(1), c.find_file.column_integer(2)},
                      static_cast<TextOutcome>(c.find_file.column_integer(3)),
                      static_cast<uint64_t>(c.find_file.column_integer(4)),
                      static_cast<uint64_t>(c.find_file.column_integer(5))};
        }
    }
    const bool anew = piece.first_page == 0;
    if (!anew && (!row || row->outcome != TextOutcome::Reading || row->detail != piece.detail ||
                  row->pages != piece.first_page)) {
        return PieceTaken::OutOfOrder;
    }
    const uint64_t had = anew ? 0 : row->pages;
    uint64_t bytes = anew ? 0 : row->bytes;
    for (const std::string& page : piece.pages) {
        bytes += page.size();
    }
    if (had + piece.pages.size() > max_file_pages || bytes > file_text_cap(piece.detail.size)) {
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
            .bind_integer(5, 0)
            .bind_integer(6, text_version);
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
        .bind_integer(3, static_cast<int64_t>(had + piece.pages.size()))
        .bind_integer(4, static_cast<int64_t>(bytes));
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
        .bind_integer(5, 0)
        .bind_integer(6, text_version);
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
        // A row of an older version is to be read again: unread until then.
        if (c->list.column_integer(5) < text_version) {
            continue;
        }
        visit(c->list.column_text(1), FileDetail{c->list.column_integer(2), c->list.column_integer(3)},
              static_cast<TextOutcome>(c->list.column_integer(4)));
    }
}

size_t PageTexts::prune(const LibraryDetails& details)
{
    return remove_files(
        [&](std::string_view path, const FileDetail& detail) { return !details.still_holds(path, detail); });
}

size_t PageTexts::prune_outside(const LibraryRoots& roots)
{
    return remove_files([&](std::string_view path, const FileDetail&) { return !roots.hold(path); });
}

size_t PageTexts::remove_files(const std::function<bool(std::string_view path, const FileDetail& detail)>& goes)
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
            if (goes(c->list.column_text(1), FileDetail{c->list.column_integer(2), c->list.column_integer(3)})) {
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

TextSearch PageTexts::search(const TextQuery& query, size_t limit, const SearchBudget& budget,
                             std::optional<int64_t> after)
{
    TextSearch result;
    limit = std::min(limit, max_matches);
    if (query.terms.empty() || limit == 0 || (after && *after < 0)) {
        result.total_exact = query.terms.empty();
        return result;
    }
    const auto start = Clock::now();
    const std::string expression = match_expression(query, Forms::AlsoCut);
    std::unordered_map<int64_t, bool> files;
    std::vector<int64_t> found;  // best first
    std::unordered_set<int64_t> taken;  // the pages of `found`
    auto take_page = [&](db::Statement& file_of, int64_t rowid) {
        if (!taken.contains(rowid) && of_a_read_file(file_of, files, rowid)) {
            found.push_back(rowid);
            taken.insert(rowid);
        }
    };
    // Where pages are looked for in the index's order, when they are: every page before
    // it has been looked at.
    std::optional<int64_t> from;
    // The deadline of the part that found the pages, from which the excerpts' time counts.
    Clock::time_point found_by = start + budget.ranking;
    if (after) {
        result.unranked = true;
        from = *after + (*after < std::numeric_limits<int64_t>::max() ? 1 : 0);
    } else {
        auto c = connections_.reading();
        if (!c) {
            return result;
        }
        // The pages of the words' own forms first, ranked among themselves; then, only
        // when they are fewer than `limit` (so that a common word costs one ranking), the
        // pages of every form, ranked among themselves, less those already taken.
        for (const Forms forms : {Forms::Exact, Forms::AlsoCut}) {
            Ranking ranking = rank_pages(c->ranked, c->database,
                                         forms == Forms::Exact ? match_expression(query, forms) : expression, found_by);
            result.unranked = result.unranked || ranking.more || ranking.out_of_time;
            if (ranking.out_of_time) {
                // Every form's pages were looked at up to the last scored; when only the
                // exact forms' were, no page of the others was.
                from = forms == Forms::Exact || ranking.scored.empty() ? 0 : ranking.scored.back().second + 1;
            }
            // bm25 scores are negative, the best the lowest; equal scores keep the index's order.
            std::sort(ranking.scored.begin(), ranking.scored.end());
            for (const auto& [score, rowid] : ranking.scored) {
                if (found.size() == limit) {
                    break;
                }
                take_page(c->file_of, rowid);
            }
            if (found.size() == limit || ranking.out_of_time || !has_cut_forms(query)) {
                break;
            }
        }
    }
    if (from && found.size() < limit) {
        // One statement to the end: each new statement over FTS5 costs seeking every word
        // of the query anew, which for a long phrase costs more than the pages it finds.
        found_by = start + budget.finding;
        int64_t at = *from;
        auto c = connections_.reading();
        if (!c) {
            return result;
        }
        try {
            const DeadlineFor limited{c->database, found_by};
            db::ResetAfter reset{c->in_order};
            c->in_order.bind_text(1, expression).bind_integer(2, at);
            while (found.size() < limit) {
                if (Clock::now() >= found_by) {
                    result.stopped_at = std::max<int64_t>(at - 1, 0);
                    break;
                }
                if (c->in_order.step() == db::Step::Done) {
                    break;
                }
                const int64_t rowid = c->in_order.column_integer(0);
                at = rowid + 1;
                take_page(c->file_of, rowid);
            }
            if (after && !result.stopped_at && found.size() == limit) {
                result.next = at - 1;
            }
        } catch (const db::DatabaseError& error) {
            if (!error.means_interrupted()) {
                throw;
            }
            result.stopped_at = std::max<int64_t>(at - 1, 0);
        }
    }
    // The pages' texts are taken under the lock; their excerpts are made after it.
    struct PageFound {
        TextMatch match;
        std::string text;
    };
    std::vector<PageFound> pages;
    pages.reserve(found.size());
    {
        auto c = connections_.reading();
        for (size_t k = 0; c && k < found.size(); ++k) {
            const int64_t rowid = found[k];
            PageFound page;
            {
                db::ResetAfter reset{c->file_of};
                // A file read anew or gone since its page was found is left out.
                if (c->file_of.bind_integer(1, rowid >> page_bits)
                        .bind_integer(2, static_cast<int64_t>(TextOutcome::Read))
                        .step() == db::Step::Done) {
                    continue;
                }
                page.match.path = c->file_of.column_text(0);
                page.match.detail = FileDetail{c->file_of.column_integer(1), c->file_of.column_integer(2)};
            }
            page.match.page = static_cast<uint32_t>(rowid & ((int64_t{1} << page_bits) - 1));
            db::ResetAfter reset{c->page_text};
            if (c->page_text.bind_integer(1, rowid).step() == db::Step::Row) {
                page.text = c->page_text.column_text(0);
                pages.push_back(std::move(page));
            }
        }
        if (c && !after) {
            const PageCount count = count_pages(c->in_order, c->file_of, c->database, files, expression,
                                                Clock::now() + budget.counting);
            result.total = count.pages;
            result.total_exact = count.exact;
            if (!result.stopped_at && (!count.exact || count.pages > found.size())) {
                result.next = 0;
            }
        }
    }
    const QueryWords words(query);
    // The excerpts' time counts from when the pages were found, never past their deadline.
    const auto excerpts_by = std::min(Clock::now(), found_by) + budget.excerpts;
    for (PageFound& page : pages) {
        const Marking marking = Clock::now() < excerpts_by ? Marking::Words : Marking::None;
        page.match.excerpt = excerpt_of(page.text, words, marking);
        result.matches.push_back(std::move(page.match));
    }
    return result;
}

}  // namespace qm::library
