#include "server/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik::server {
namespace {

// The converter gives every range of every document what converting that
// one range against the document's stored text gives, in either direction
// and either encoding, and leaves the ranges of a document it has no text
// for as they are.
TEST(RangeConverter, ConvertsAsOneRangeAtATimeDoes) {
    auto index = new_workspace_index();
    const std::string models = "class Caf\xC3\xA9(Base):\r\n    n\xC3\xA4me = \"\xF0\x9F\x98\x80\"\n\n"
                               "x = '\xE4\xB8\xAD\xE4\xB8\xAD'\n";
    const std::string plain = "a\nbc\n";
    index->file_texts.insert("file:///p/models.py", models);
    index->file_texts.insert("file:///p/plain.py", plain);

    const std::vector<std::string> uris = {"file:///p/models.py", "file:///p/plain.py", "file:///p/none.py"};
    std::vector<Range> ranges;
    for (uint32_t line = 0; line < 6; ++line) {
        for (uint32_t column = 0; column < 16; column += 3) ranges.push_back({{line, column}, {line + 1, column + 1}});
    }
    for (const char* encoding : {"utf-8", "utf-16"}) {
        RangeConverter converter(*index, encoding);
        for (const std::string& uri : uris) {
            const std::optional<std::string> text = index->file_texts.get(uri);
            for (const Range& range : ranges) {
                SCOPED_TRACE(std::string(encoding) + " " + uri + " " + std::to_string(range.start.line) + ":" +
                             std::to_string(range.start.character));
                EXPECT_EQ(converter.to_client(uri, range), to_client_range(text, range, encoding));
                // The same numbers read as client positions.
                const ClientPosition start{range.start.line, range.start.character};
                const ClientPosition end{range.end.line, range.end.character};
                const Range bytes{to_byte_position(text, start, encoding), to_byte_position(text, end, encoding)};
                EXPECT_EQ(converter.to_bytes(uri, range), bytes);
            }
        }
    }
}

}  // namespace
}  // namespace tavrik::server
