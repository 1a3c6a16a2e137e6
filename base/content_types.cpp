/*
 * Looks up a content type by file name extension in one of two constant tables, through one shared
 * linear search. The page's files are matched exactly as written and documents after lowercasing,
 * so the tables' extensions must be lowercase to be found for a document.
 */
#include "base/content_types.h"

#include "base/paths.h"
#include "base/text.h"

#include <array>

namespace qm {

namespace {

struct Kind {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<Kind, 12> page_kinds{{
    {".ico", "image/vnd.microsoft.icon"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".html", html_type},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".json", json_type},
    {".txt", text_type},
    {".woff2", "font/woff2"},
    {".pdf", "application/pdf"},
    {".webmanifest", "application/manifest+json"},
}};

// A kind absent here, such as ".js", is answered as unknown_type even though page_kinds knows it.
constexpr std::array<Kind, 14> document_kinds{{
    {".pdf", "application/pdf"},
    {".txt", text_type},
    {".htm", html_type},
    {".html", html_type},
    {".json", json_type},
    {".xml", "application/xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".epub", "application/epub+zip"},
    {".djvu", "image/vnd.djvu"},
}};

template <size_t count>
std::string_view type_of(const std::array<Kind, count>& kinds, std::string_view extension)
{
    for (const auto& kind : kinds) {
        if (kind.extension == extension) {
            // The view points at a string literal, not at the extension passed in, so it stays
            // valid after the caller's temporary text is gone.
            return kind.type;
        }
    }
    return unknown_type;
}

}  // namespace

std::string_view page_file_type(const std::filesystem::path& file)
{
    return type_of(page_kinds, utf8_of(file.extension()));
}

std::string_view document_type(const std::filesystem::path& file)
{
    return type_of(document_kinds, ascii_lower(utf8_of(file.extension())));
}

}  // namespace qm
