// What the files' texts cost: saving them through the store as "/save_file_text" does,
// the database's bytes against the text's, and queries; with --trigram, the same text
// folded into an FTS5 trigram table instead, for comparison.
//
// Usage: bench_texts [FILES] [--trigram] [--database FILE]
// Generates FILES files (default 20,000) of 3 to 8 pages of some 300 words each, seven
// pages in ten Hebrew (a Zipf-like vocabulary, a third of the words with prefix letters
// written onto them, one in six pointed), the others Latin with some accented words,
// saves each file in one piece, and prints pages per second, the database's bytes by
// table against the text's bytes, and the median and slowest of 100 queries (single
// words common and rare, bare Hebrew words that occur only with prefixes, two words,
// phrases taken from the text, accented and capital Latin). Then a query of a whole
// passage (1 KiB) that long pages hold, with a short query asked while it runs. With
// --database, the file is kept and, when it is already there, used as it is (the same
// FILES give the same text), so that runs before and after a change search one index.

#include "base/database.h"
#include "base/search_words.h"
#include "library/page_text_routes.h"
#include "library/page_texts.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace qm;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Words as letters; a Hebrew word's last letter takes its final form when it has one.
struct Vocabulary {
    std::vector<std::u32string> hebrew;
    std::vector<std::string> latin;
};

// `count` distinct words, each of 1 to `most` pieces that `piece` picks.
template <class Text, class Piece>
std::vector<Text> distinct_words(size_t count, int most, Piece piece, std::mt19937& random)
{
    std::vector<Text> words;
    std::set<Text> seen;
    std::uniform_int_distribution<int> length(1, most);
    while (words.size() < count) {
        Text word;
        for (int k = length(random); k > 0; --k) {
            word += piece();
        }
        if (seen.insert(word).second) {
            words.push_back(word);
        }
    }
    return words;
}

Vocabulary make_vocabulary(std::mt19937& random)
{
    // Letters weighted roughly as Hebrew prose has them.
    const std::u32string common = U"\u05D5\u05D9\u05D4\u05DC\u05D0\u05DE\u05E8\u05D1\u05EA\u05E9\u05E0\u05D3\u05DB\u05E2\u05D7\u05E7\u05E4\u05E1\u05D6\u05D2\u05D8\u05E6";
    std::discrete_distribution<size_t> letter({12, 11, 9, 7, 6, 6, 6, 5, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1});
    const char* syllables[] = {"ka", "ro", "mi", "ne", "sta", "lu", "ber", "tin", "do", "gra", "pe", "sol",
                               "an", "vi", "que", "tor", "el", "mar", "is", "cu", "fen", "dra", "os", "li"};
    std::uniform_int_distribution<size_t> syllable(0, std::size(syllables) - 1);
    Vocabulary words;
    // Two to seven letters: the first piece is two.
    words.hebrew = distinct_words<std::u32string>(
        40'000, 6, [&] { return std::u32string(1, common[letter(random)]); }, random);
    for (auto& word : words.hebrew) {
        word = common[letter(random)] + word;
    }
    words.latin = distinct_words<std::string>(20'000, 4, [&] { return std::string(syllables[syllable(random)]); }, random);
    return words;
}

// A Zipf-like rank: a few words very often, most rarely.
size_t zipf(std::mt19937& random, size_t n)
{
    std::uniform_real_distribution<double> u(0, 1);
    return static_cast<size_t>(std::pow(static_cast<double>(n), u(random))) - 1;
}

std::string final_form(std::u32string word)
{
    switch (word.back()) {
    case U'\u05DB': word.back() = U'\u05DA'; break;
    case U'\u05DE': word.back() = U'\u05DD'; break;
    case U'\u05E0': word.back() = U'\u05DF'; break;
    case U'\u05E4': word.back() = U'\u05E3'; break;
    case U'\u05E6': word.back() = U'\u05E5'; break;
    default: break;
    }
    std::string out;
    for (char32_t c : word) {
        out += utf8(c);
    }
    return out;
}

const char32_t* const prefixes[] = {U"\u05D5", U"\u05D4", U"\u05D1", U"\u05DC", U"\u05DE", U"\u05E9", U"\u05DB",
                                    U"\u05D5\u05D4", U"\u05E9\u05D4", U"\u05D5\u05D1", U"\u05D5\u05DC",
                                    U"\u05DE\u05D4", U"\u05E9\u05D1", U"\u05D5\u05DB\u05E9"};

std::string hebrew_word(std::mt19937& random, const Vocabulary& words)
{
    std::u32string word = words.hebrew[zipf(random, words.hebrew.size())];
    if (random() % 3 == 0) {
        word = prefixes[random() % std::size(prefixes)] + word;
    }
    const std::string written = final_form(word);
    if (random() % 6 != 0) {
        return written;
    }
    // Points after some letters, a cantillation mark now and then.
    std::string pointed;
    for (size_t at = 0; at < written.size(); at += 2) {
        pointed += written.substr(at, 2);
        if (random() % 2 == 0) {
            pointed += utf8(0x05B0 + random() % 13);
        }
        if (random() % 20 == 0) {
            pointed += utf8(0x0591 + random() % 8);
        }
    }
    return pointed;
}

std::string latin_word(std::mt19937& random, const Vocabulary& words)
{
    std::string word = words.latin[zipf(random, words.latin.size())];
    if (random() % 12 == 0) {
        // An accented vowel written as its own letter.
        const size_t at = word.find_first_of("aeiou");
        if (at != std::string::npos) {
            const char* accented = word[at] == 'a' ? "\u00E1" : word[at] == 'e' ? "\u00E9" : word[at] == 'i' ? "\u00ED" : word[at] == 'o' ? "\u00F6" : "\u00FC";
            word.replace(at, 1, accented);
        }
    }
    if (random() % 10 == 0) {
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
    return word;
}

std::string page_text(std::mt19937& random, const Vocabulary& words, bool hebrew, size_t word_count)
{
    std::string page;
    for (size_t k = 0; k < word_count; ++k) {
        page += hebrew ? hebrew_word(random, words) : latin_word(random, words);
        const unsigned r = random() % 40;
        page += r == 0 ? ".\n" : r < 3 ? ", " : " ";
    }
    return page;
}

// Words that `word` gives, of about `bytes` bytes in all.
template <class Word>
std::string passage_of(Word word, size_t bytes)
{
    std::string passage;
    for (;;) {
        const std::string next = word();
        if (passage.size() + next.size() + 1 > bytes) {
            return passage;
        }
        passage += (passage.empty() ? "" : " ") + next;
    }
}

struct Timings {
    double median;
    double slowest;
};

Timings timings(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// Bytes of each table and index of the file, by dbstat.
void print_tables(db::Database& database, uint64_t text_bytes)
{
    db::Statement tables = database.prepare("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC");
    while (tables.step() == db::Step::Row) {
        const auto bytes = static_cast<uint64_t>(tables.column_integer(1));
        if (bytes * 1000 < text_bytes) {
            continue;
        }
        std::printf("  %-28s %9.1f MiB  %.2f x the text\n", std::string(tables.column_text(0)).c_str(),
                    bytes / 1048576.0, static_cast<double>(bytes) / text_bytes);
    }
}

void checkpoint(const fs::path& file)
{
    db::Database database = db::Database::open(file);
    database.run("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t files = 20'000;
    bool trigram = false;
    fs::path kept;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--trigram") == 0) {
            trigram = true;
        } else if (std::strcmp(argv[k], "--database") == 0 && k + 1 < argc) {
            kept = argv[++k];
        } else {
            files = std::strtoull(argv[k], nullptr, 10);
        }
    }
    const fs::path data = fs::temp_directory_path() / ("quillmere-bench-texts-" + std::to_string(::getpid()));
    fs::create_directories(data);
    const fs::path file = kept.empty() ? data / "quillmere.db" : kept;
    const bool saving = kept.empty() || !fs::exists(kept);
    std::mt19937 random(11);
    const Vocabulary words = make_vocabulary(random);

    constexpr db::SchemaStep steps[] = {library::page_texts_step, library::text_bytes_step, library::text_version_step};
    db::SharedFile shared(file, db::FileLayout{steps, {{{"text_files", "page_texts"}, db::Keep::WholeOrNothing}}, "page_texts"});
    library::PageTexts texts(shared);
    // The text of every page, kept for the queries and the trigram table.
    std::vector<std::string> sample_pages;
    uint64_t text_bytes = 0;
    size_t page_count = 0;
    double generate_ms = 0;
    double save_ms = 0;
    std::vector<std::vector<std::string>> all_pages;
    for (size_t f = 0; f < files; ++f) {
        auto begin = Clock::now();
        const size_t pages = 3 + random() % 6;
        std::vector<std::string> texts_of_file;
        for (size_t p = 0; p < pages; ++p) {
            texts_of_file.push_back(page_text(random, words, random() % 10 < 7, 250 + random() % 100));
            text_bytes += texts_of_file.back().size();
        }
        page_count += pages;
        if (f % 200 == 0) {
            sample_pages.push_back(texts_of_file[0]);
        }
        if (trigram) {
            all_pages.push_back(texts_of_file);
        }
        generate_ms += ms_since(begin);
        if (!saving) {
            continue;
        }
        begin = Clock::now();
        const auto taken = texts.take(library::TextPiece{"/library/file" + std::to_string(f) + ".pdf",
                                                         {static_cast<int64_t>(1000 + f), 1}, 0,
                                                         std::move(texts_of_file), true});
        save_ms += ms_since(begin);
        if (taken != library::PieceTaken::Saved) {
            std::fprintf(stderr, "file %zu was not saved\n", f);
            return 1;
        }
    }
    // Long Hebrew pages that all hold one passage, each found by the passage's query: a
    // passage of Hebrew words, and one of the shortest Latin words (the most words a
    // query holds). Saved when the file lacks them.
    constexpr size_t long_files = 40;
    std::mt19937 long_random(17);
    std::vector<std::string> short_words;
    for (const std::string& word : words.latin) {
        if (word.size() <= 3) {
            short_words.push_back(word);
        }
    }
    const std::string passages[] = {
        passage_of([&] { return final_form(words.hebrew[long_random() % words.hebrew.size()]); },
                   library::max_query_bytes - 2),
        passage_of([&] { return short_words[long_random() % short_words.size()]; }, library::max_query_bytes - 2),
    };
    std::set<std::string, std::less<>> there;
    texts.for_each([&](std::string_view path, const library::FileDetail&, library::TextOutcome) { there.emplace(path); });
    for (size_t p = 0; p < std::size(passages); ++p) {
        for (size_t f = 0; f < long_files; ++f) {
            std::string page = page_text(long_random, words, true, 200) + passages[p] + " ";
            while (page.size() < library::max_page_text_bytes - 2'000) {
                page += page_text(long_random, words, true, 100);
            }
            const std::string path =
                "/library/long" + std::string(p == 0 ? "" : "-short-words") + std::to_string(f) + ".pdf";
            if (!there.contains(path) &&
                texts.take(library::TextPiece{path, {1, 1}, 0, {page}, true}) != library::PieceTaken::Saved) {
                std::fprintf(stderr, "long file %zu was not saved\n", f);
                return 1;
            }
        }
    }
    checkpoint(file);
    const auto file_bytes = fs::file_size(file);
    std::printf("%zu files, %zu pages, %.1f MiB of text (%.0f bytes a page)\n", files, page_count,
                text_bytes / 1048576.0, static_cast<double>(text_bytes) / page_count);
    if (saving) {
        std::printf("saved: %.0f pages/s (%.3f ms a page, %.1f s in all)\n", page_count / (save_ms / 1000),
                    save_ms / page_count, save_ms / 1000);
    }
    std::printf("database %.1f MiB, %.2f x the text\n", file_bytes / 1048576.0, static_cast<double>(file_bytes) / text_bytes);
    {
        db::Database database = db::Database::open(file);
        print_tables(database, text_bytes);
    }

    // The queries: words of the sample pages, as a user would type them.
    std::vector<std::string> queries;
    std::mt19937 pick(5);
    auto word_of = [&](const std::string& page, size_t nth) {
        WordReader reader(page);
        std::string word;
        for (size_t k = 0; k <= nth && reader.next(); ++k) {
            word = std::string(page.substr(reader.begin(), reader.end() - reader.begin()));
        }
        return word;
    };
    for (size_t q = 0; queries.size() < 100; ++q) {
        const std::string& page = sample_pages[q % sample_pages.size()];
        const size_t nth = pick() % 200;
        switch (q % 5) {
        case 0:  // one word as written
            queries.push_back(word_of(page, nth));
            break;
        case 1: {  // a Hebrew word without its prefix letters, or a capital Latin one
            std::string folded;
            WordReader reader(page);
            for (size_t k = 0; k <= nth && reader.next(); ++k) {
                folded = std::string(reader.folded());
            }
            const PrefixCuts cuts = hebrew_prefix_cuts(folded);
            queries.push_back(cuts.count > 0 ? folded.substr(cuts.at[cuts.count - 1]) : folded);
            break;
        }
        case 2:  // two words of one page
            queries.push_back(word_of(page, nth) + " " + word_of(page, nth + 37));
            break;
        case 3:  // a phrase of three
            queries.push_back("\"" + word_of(page, nth) + " " + word_of(page, nth + 1) + " " + word_of(page, nth + 2) + "\"");
            break;
        default:  // the most common words, and a word found nowhere
            queries.push_back(q % 10 == 4 ? final_form(words.hebrew[0]) : std::string("zzqxv"));
            break;
        }
    }
    std::vector<double> times;
    size_t matched = 0;
    size_t unranked = 0;
    size_t missed = 0;  // queries of words on a page that found nothing
    size_t timed_out = 0;
    for (const std::string& query : queries) {
        const auto begin = Clock::now();
        const library::TextSearch found = texts.search(library::parse_text_query(query), 20, library::SearchBudget{});
        times.push_back(ms_since(begin));
        matched += found.matches.empty() ? 0 : 1;
        unranked += found.unranked ? 1 : 0;
        timed_out += found.timed_out() ? 1 : 0;
        missed += found.matches.empty() && query != "zzqxv" ? 1 : 0;
    }
    const Timings words_times = timings(times);
    std::printf("100 queries (20 matches each at most, with excerpts): median %.2f ms, slowest %.2f ms; "
                "%zu found something, %zu were not ranked whole (more pages found than are ranked, or out of time); "
                "%zu of words that are there found nothing, %zu timed out\n",
                words_times.median, words_times.slowest, matched, unranked, missed, timed_out);

    // Each passage's query, and a short one asked 5 ms after it began.
    for (const std::string& passage : passages) {
        const std::string heavy = "\"" + passage + "\"";
        std::vector<double> heavy_times;
        std::vector<double> short_times;
        size_t heavy_found = 0;
        for (int run = 0; run < 5; ++run) {
            std::thread thread([&] {
                const auto begin = Clock::now();
                heavy_found = texts.search(library::parse_text_query(heavy), 20, library::SearchBudget{}).matches.size();
                heavy_times.push_back(ms_since(begin));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto begin = Clock::now();
            (void)texts.search(library::parse_text_query(queries[2]), 20, library::SearchBudget{});
            short_times.push_back(ms_since(begin));
            thread.join();
        }
        const Timings h = timings(heavy_times);
        const Timings s = timings(short_times);
        std::printf("a query of a passage of %zu bytes, %zu words, on %zu long pages (%zu found): median %.1f ms, "
                    "slowest %.1f ms; a short query asked meanwhile: median %.1f ms, slowest %.1f ms\n",
                    heavy.size(), library::parse_text_query(heavy).terms[0].size(), long_files, heavy_found,
                    h.median, h.slowest, s.median, s.slowest);
    }

    if (trigram) {
        const fs::path other = data / "trigram.db";
        db::Database database = db::Database::open(other);
        database.run("CREATE VIRTUAL TABLE pages USING fts5(text, tokenize = 'trigram')");
        const auto begin = Clock::now();
        db::Statement insert = database.prepare("INSERT INTO pages (rowid, text) VALUES (?1, ?2)");
        int64_t rowid = 0;
        for (const auto& pages : all_pages) {
            db::Transaction transaction(database);
            for (const std::string& page : pages) {
                insert.bind_integer(1, ++rowid).bind_text(2, folded_words(page)).run();
            }
            transaction.commit();
        }
        const double trigram_ms = ms_since(begin);
        database.run("PRAGMA wal_checkpoint(TRUNCATE)");
        const auto trigram_bytes = fs::file_size(other);
        std::printf("trigram table of the folded text: %.0f pages/s, database %.1f MiB, %.2f x the text\n",
                    page_count / (trigram_ms / 1000), trigram_bytes / 1048576.0,
                    static_cast<double>(trigram_bytes) / text_bytes);
        print_tables(database, text_bytes);
        // Each term a substring of the folded text: a word of fewer than three letters
        // cannot use the index and is looked for with LIKE over every page.
        std::vector<double> trigram_times;
        db::Statement ranked = database.prepare("SELECT rowid FROM pages WHERE pages MATCH ?1 ORDER BY rank LIMIT 20");
        db::Statement scan = database.prepare("SELECT rowid FROM pages WHERE text LIKE ?1 LIMIT 20");
        size_t scanned = 0;
        for (const std::string& query : queries) {
            const library::TextQuery parsed = library::parse_text_query(query);
            std::string expression;
            std::string like;
            for (const auto& term : parsed.terms) {
                std::string joined;
                for (const auto& w : term) {
                    joined += (joined.empty() ? "" : " ") + w;
                }
                if (joined.size() < 3 || (joined.size() < 6 && static_cast<unsigned char>(joined[0]) >= 0x80)) {
                    like += "%" + joined;
                } else {
                    expression += (expression.empty() ? "\"" : " \"") + joined + "\"";
                }
            }
            const auto start = Clock::now();
            db::Statement& statement = expression.empty() ? scan : ranked;
            statement.bind_text(1, expression.empty() ? like + "%" : expression);
            while (statement.step() == db::Step::Row) {
            }
            statement.reset();
            scanned += expression.empty() ? 1 : 0;
            trigram_times.push_back(ms_since(start));
        }
        const Timings t = timings(trigram_times);
        std::printf("trigram: 100 queries (no excerpts): median %.2f ms, slowest %.2f ms; %zu of them by LIKE over "
                    "every page\n",
                    t.median, t.slowest, scanned);
    }
    std::printf("(generating the text took %.1f s)\n", generate_ms / 1000);
    fs::remove_all(data);
    return 0;
}
