// What only a POSIX file system allows in a name: a double quote.

#include "platform/platform.h"
#include "tests/documents/open_pdf_fixture.h"

#include <gtest/gtest.h>

namespace qm::documents {
namespace {

TEST_F(OpenPdf, ServesANameWithAQuote)
{
    auto result = get_file(temp.write("books/ספרים/תנ\"ך מבואר.pdf", content));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body == content) << "the bytes differ";
}

TEST_F(OpenPdf, NamesTheFileForSavingInBothForms)
{
    // The test client decodes percent signs in header values, so curl reads the header as sent.
    const auto file = temp.write("books/ספר \"ראשון\".pdf", "x");
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + open_pdf_target(utf8_of(file));
    auto headers = platform::run_and_capture("/usr/bin/curl", {"-s", "-D", "-", "-o", "/dev/null", url});
    ASSERT_TRUE(headers);
    EXPECT_NE(headers->find("Content-Disposition: inline; filename=\"___ _______.pdf\"; "
                            "filename*=UTF-8''%D7%A1%D7%A4%D7%A8%20%22%D7%A8%D7%90%D7%A9%D7%95%D7%9F%22.pdf\r\n"),
              std::string::npos)
        << *headers;
}

}  // namespace
}  // namespace qm::documents
