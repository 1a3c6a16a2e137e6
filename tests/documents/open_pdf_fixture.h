#pragma once
// A server with a books folder, and the page's way of asking it for a file.

#include "base/paths.h"
#include "tests/support/test_server.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::documents {

// The query form of a path as the page sends it (encodeURIComponent): everything
// but the unreserved characters percent-encoded, UTF-8 byte by byte.
inline std::string open_pdf_target(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string target = "/open_pdf?path=";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            target += static_cast<char>(c);
        } else {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        }
    }
    return target;
}

// Bytes that differ from one place to the next, so a slice from the wrong offset shows.
inline std::string pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return text;
}

class OpenPdf : public testing::ServerTest {
protected:
    OpenPdf()
    {
        books = temp.make_folder("books");
        client().set_url_encode(false);
    }

    httplib::Result get(const std::string& target, const httplib::Headers& headers = {})
    {
        return client().Get(target, headers);
    }
    httplib::Result get_file(const std::filesystem::path& file, const httplib::Headers& headers = {})
    {
        return get(open_pdf_target(utf8_of(file)), headers);
    }

    std::filesystem::path books;
    const std::string content = pattern(300'000);
};

}  // namespace qm::documents
