/*
 * Keeps one row of facts per path, and at most one image under the same id, in two SQL tables.
 * Saving and the removals run on the writing connection, each inside a transaction; looking up a
 * cover or page count and listing the rows run on the reading one. A lookup without a connection
 * gives nothing, as if no row were there. Both removals pass a test to one shared routine, which
 * collects ids before it deletes.
 */
#include "library/cover_store.h"

#include <vector>

namespace qm::library {

// The statements are prepared once with their connection and then reused, so a method that steps
// one for rows resets it when done.
struct CoverStore::Connection {
    explicit Connection(db::Database opened)
        : database(std::move(opened)),
          find_id(database.prepare("SELECT id FROM file_facts WHERE path = ?1")),
          remove_facts(database.prepare("DELETE FROM file_facts WHERE id = ?1")),
          remove_cover(database.prepare("DELETE FROM covers WHERE id = ?1")),
          insert_facts(database.prepare("INSERT INTO file_facts (path, size, modified, pages, title, author, drawn) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
          insert_cover(database.prepare("INSERT INTO covers (id, image) VALUES (?1, ?2)")),
          find_cover(database.prepare("SELECT f.size, f.modified, c.image FROM file_facts f JOIN covers c "
                                      "ON c.id = f.id WHERE f.path = ?1")),
          list(database.prepare("SELECT id, path, size, modified, pages, title, author, drawn FROM file_facts")),
          find_pages(database.prepare("SELECT pages FROM file_facts WHERE path = ?1 AND size = ?2 AND modified = ?3"))
    {
    }

    // Both rows of the file's id.
    void remove(int64_t id)
    {
        // No foreign key ties the tables, so both rows must be deleted here. SQLite may hand out a
        // freed id again: if the file with the highest id, say 7, is saved anew, it can get 7
        // back, and a cover left under 7 would make the new insert fail.
        remove_cover.bind_integer(1, id).run();
        remove_facts.bind_integer(1, id).run();
    }

    // Declared before the statements, which must go before their connection does.
    db::Database database;
    db::Statement find_id;
    db::Statement remove_facts;
    db::Statement remove_cover;
    db::Statement insert_facts;
    db::Statement insert_cover;
    db::Statement find_cover;
    // The column order is relied on elsewhere: learned_of reads columns 1 to 7, and remove_rows
    // takes the id from column 0.
    db::Statement list;
    db::Statement find_pages;
};

namespace {

// The row `list` stands on, its columns in its order after the id.
LearnedFile learned_of(const db::Statement& row)
{
    LearnedFile file;
    file.path = row.column_text(1);
    file.detail = FileDetail{row.column_integer(2), row.column_integer(3)};
    file.pages = row.column_integer(4);
    file.title = row.column_text(5);
    file.author = row.column_text(6);
    const int64_t drawn = row.column_integer(7);
    // The range is checked before the cast: 0 to 5 pass through, while a stored 6 or -1 becomes
    // Unexplained.
    file.outcome = drawn >= 0 && drawn <= static_cast<int64_t>(CoverOutcome::NotPdf) ? static_cast<CoverOutcome>(drawn)
                                                                                   : CoverOutcome::Unexplained;
    return file;
}

// What the row says of the file: a cover is Drawn, and no cover never is.
CoverOutcome outcome_of(const LearnedFile& file)
{
    if (file.cover) {
        return CoverOutcome::Drawn;
    }
    // LearnedFile starts out as Drawn, so a file without a cover whose outcome was left at that is
    // stored as NotDrawn (2).
    return file.outcome == CoverOutcome::Drawn ? CoverOutcome::NotDrawn : file.outcome;
}

}  // namespace

CoverStore::CoverStore(db::SharedFile& file) : connections_(file) {}

// Defined here because Connection is complete only in this file.
CoverStore::~CoverStore() = default;

void CoverStore::save(const LearnedFile& file)
{
    auto held = connections_.writing();
    Connection& c = *held;
    // Removing the old rows and inserting the new ones is one transaction, so a reader never meets
    // the facts without their cover.
    db::Transaction transaction(c.database);
    {
        db::ResetAfter reset{c.find_id};
        if (c.find_id.bind_text(1, file.path).step() == db::Step::Row) {
            // The id is copied out before the reset, which ends the row it is read from.
            const int64_t old = c.find_id.column_integer(0);
            c.find_id.reset();
            c.remove(old);
        }
    }
    c.insert_facts.bind_text(1, file.path)
        .bind_integer(2, file.detail.size)
        .bind_integer(3, file.detail.modified_ms)
        .bind_integer(4, file.pages)
        .bind_text(5, file.title)
        .bind_text(6, file.author)
        .bind_integer(7, static_cast<int64_t>(outcome_of(file)));
    c.insert_facts.run();
    if (file.cover) {
        // The cover takes the id of the facts row just inserted, so no other insert may come
        // between the two.
        c.insert_cover.bind_integer(1, c.database.last_insert_id()).bind_blob(2, *file.cover).run();
    }
    transaction.commit();
}

std::optional<Cover> CoverStore::cover(std::string_view path)
{
    auto c = connections_.reading();
    if (!c) {
        return std::nullopt;
    }
    db::ResetAfter reset{c->find_cover};
    // The query is an inner join, so Done means either an unknown path or a file saved without a
    // cover.
    if (c->find_cover.bind_text(1, path).step() == db::Step::Done) {
        return std::nullopt;
    }
    // The image is copied into a string before `reset` ends the row.
    return Cover{FileDetail{c->find_cover.column_integer(0), c->find_cover.column_integer(1)},
                 std::string(c->find_cover.column_blob(2))};
}

std::optional<int64_t> CoverStore::pages(std::string_view path, const FileDetail& detail)
{
    auto c = connections_.reading();
    if (!c) {
        return std::nullopt;
    }
    db::ResetAfter reset{c->find_pages};
    // Path, size and time must all match, so a count saved for an earlier version of the file is
    // not found.
    c->find_pages.bind_text(1, path).bind_integer(2, detail.size).bind_integer(3, detail.modified_ms);
    if (c->find_pages.step() == db::Step::Done || c->find_pages.column_integer(0) <= 0) {
        return std::nullopt;
    }
    return c->find_pages.column_integer(0);
}

void CoverStore::for_each(const std::function<void(const LearnedFile& file)>& visit)
{
    auto c = connections_.reading();
    if (!c) {
        return;
    }
    db::ResetAfter reset{c->list};
    while (c->list.step() == db::Step::Row) {
        visit(learned_of(c->list));
    }
}

size_t CoverStore::prune(const LibraryDetails& details)
{
    // A row whose file has size -1 in `details` stays, since still_holds accepts a file that could
    // not be looked at.
    return remove_rows([&](const LearnedFile& file) { return !details.still_holds(file.path, file.detail); });
}

size_t CoverStore::prune_outside(const LibraryRoots& roots)
{
    return remove_rows([&](const LearnedFile& file) { return !roots.hold(file.path); });
}

size_t CoverStore::remove_rows(const std::function<bool(const LearnedFile& file)>& goes)
{
    // Listed and removed on the connection that writes, so that no save comes between.
    auto c = connections_.writing(db::Absent::NothingToDo);
    if (!c) {
        return 0;
    }
    // Ids are gathered first, and the listing is reset before the deletions, so that no row is
    // removed from under the running query.
    std::vector<int64_t> gone;
    {
        db::ResetAfter reset{c->list};
        while (c->list.step() == db::Step::Row) {
            if (goes(learned_of(c->list))) {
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
    // Comes after the commit, since the pages are free only once the deletions stand.
    c->database.return_free_pages();
    return gone.size();
}

}  // namespace qm::library
