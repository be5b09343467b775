/*
 * Builds small tables of Brotli-compressed files in memory and asks serve_embedded for request
 * paths, checking which file answers, its MIME type and its decompressed bytes. Files owns the
 * paths and bytes behind a table, so it has to stay alive while the table is in use. The failure
 * cases separate a path that nothing can answer, which is not_found, from an entry whose data
 * cannot be decompressed, which is an os error.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace quorvane::shell {
namespace {

// A table of embedded files as the build tool writes it: paths and Brotli-compressed bytes.
class Files {
  public:
    void add(std::string path, const std::string& plain) {
        // The size is the buffer's capacity on the way into the encoder and the written length on
        // the way out, so the resize below cuts off the unused tail.
        std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
        std::vector<std::uint8_t> out(size);
        EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                          out.data()));
        out.resize(size);
        add_raw(std::move(path), std::move(out), plain.size());
    }
    // Stores the bytes and the stated plain size unchecked, which lets a test insert damaged data.
    void add_raw(std::string path, std::vector<std::uint8_t> bytes, std::size_t plain_size) {
        paths_.push_back(std::move(path));
        bytes_.push_back(std::move(bytes));
        // The path and bytes have to be stored first, since the entry is built from the stored
        // elements. A deque leaves those in place as it grows, whereas a vector would move them.
        table_.push_back({paths_.back(), bytes_.back(), plain_size});
    }
    // A later add can reallocate the table and leave this span dangling, so take it again after
    // adding.
    [[nodiscard]] std::span<const EmbeddedFile> table() const { return table_; }

  private:
    std::deque<std::string> paths_;
    std::deque<std::vector<std::uint8_t>> bytes_;
    std::vector<EmbeddedFile> table_;
};

std::string text_of(const Asset& asset) { return std::string(asset.bytes.begin(), asset.bytes.end()); }

TEST(ServeEmbedded, PathsFallBackToHtmlThenIndexThenTheEntryPage) {
    Files files;
    files.add("/index.html", "<!doctype html><div id=root></div>");
    files.add("/assets/index-abc.js", "console.log(1)");
    files.add("/about.html", "about page");
    files.add("/docs/index.html", "docs index");
    struct Case {
        const char* request;
        const char* served;
        const char* mime;
    };
    // Query and fragment are dropped and a missing leading slash is added before the lookup.
    // "/docs" matches neither itself nor "/docs.html" and so ends at "/docs/index.html". The MIME
    // type follows the file served: the missing .png gets the entry page as text/html.
    for (const Case& c : {
             Case{"/index.html", "/index.html", "text/html"},
             Case{"index.html", "/index.html", "text/html"},
             Case{"index.html#/selector", "/index.html", "text/html"},
             Case{"index.html#/countdown?secs=3&radius=0", "/index.html", "text/html"},
             Case{"/", "/index.html", "text/html"},
             Case{"", "/index.html", "text/html"},
             Case{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
             Case{"/assets/index-abc.js?v=2", "/assets/index-abc.js", "text/javascript"},
             Case{"/about", "/about.html", "text/html"},
             Case{"/docs", "/docs/index.html", "text/html"},
             Case{"/docs/", "/docs/index.html", "text/html"},
             Case{"/no/such/file.png", "/index.html", "text/html"},
         }) {
        auto asset = serve_embedded(files.table(), c.request);
        ASSERT_TRUE(asset) << c.request << ": " << asset.error().message;
        EXPECT_EQ(asset->path, c.served) << c.request;
        EXPECT_EQ(asset->mime_type, c.mime) << c.request;
    }
    auto entry = serve_embedded(files.table(), "index.html#/selector");
    ASSERT_TRUE(entry);
    EXPECT_EQ(text_of(*entry), "<!doctype html><div id=root></div>");
    auto script = serve_embedded(files.table(), "/assets/index-abc.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(text_of(*script), "console.log(1)");
}

TEST(ServeEmbedded, LargeFilesDecompressWhole) {
    std::string big;
    // The letters repeat every 26 characters (a, p, e, t, ...), so 200000 bytes compress to very
    // little and the output is far larger than the input. The largest product, 199999 * 7919,
    // still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
    Files files;
    files.add("/index.html", big);
    auto asset = serve_embedded(files.table(), "/index.html");
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(text_of(*asset), big);
}

TEST(ServeEmbedded, WithoutAnEntryPageAMissingPathIsNotFound) {
    Files files;
    files.add("/assets/a.css", "body{}");
    // The entry page is the last fallback, so without it the lookup has nothing left to serve.
    auto asset = serve_embedded(files.table(), "/index.html");
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().kind, ErrorKind::not_found);
}

TEST(ServeEmbedded, CorruptOrTruncatedDataIsAnErrorNotGarbage) {
    Files good;
    good.add("/index.html", std::string(5000, 'x'));
    std::vector<std::uint8_t> truncated(good.table()[0].compressed.begin(), good.table()[0].compressed.end());
    truncated.resize(truncated.size() / 2);
    Files files;
    // The stated size stays at the true 5000 while only half of the compressed stream is there.
    files.add_raw("/index.html", truncated, 5000);
    files.add_raw("/broken.js", {0xff, 0xff, 0xff, 0xff, 0x00}, 10);
    for (const char* request : {"/index.html", "/broken.js"}) {
        auto asset = serve_embedded(files.table(), request);
        ASSERT_FALSE(asset) << request;
        // A damaged "/broken.js" must not fall back to another page: the path was found, so the
        // error is os rather than not_found, and its message names the path.
        EXPECT_EQ(asset.error().kind, ErrorKind::os);
        EXPECT_NE(asset.error().message.find(request), std::string::npos) << asset.error().message;
    }
}

}  // namespace
}  // namespace quorvane::shell
