// The plain copy of bench/plain_copy.cpp with simdjson in RapidJSON's stead:
// each line parsed into simdjson's document and written back with its
// serializer, nothing checked and nothing kept. bench.sh sets it beside the
// RapidJSON copy and the runner's disabled run.
//
// usage: tolvane-plain-copy-simdjson INPUT OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <simdjson.h>

#include "line_blocks.h"

namespace {

using plain_copy::blockBytes;

void write(std::FILE* output, const std::string& buffer)
{
    if (std::fwrite(buffer.data(), 1, buffer.size(), output) != buffer.size()) {
        std::perror("tolvane-plain-copy-simdjson: write");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::FILE* input;
    std::FILE* output;
    if (int status; !plain_copy::openFiles(argc, argv, "tolvane-plain-copy-simdjson", input, output, status))
        return status;
    simdjson::dom::parser parser;
    // The serializer behind simdjson::minify, kept from line to line as the
    // RapidJSON copy keeps its writer's buffer.
    simdjson::internal::string_builder<> line;
    std::string buffer;
    auto copyLine = [&](const char* text, std::size_t length) {
        if (length == 0)
            return;
        simdjson::dom::element document;
        if (parser.parse(text, length, false).get(document) != simdjson::SUCCESS)
            return;
        line.clear();
        line.append(document);
        buffer += line.str();
        buffer += '\n';
        if (buffer.size() >= blockBytes) {
            write(output, buffer);
            buffer.clear();
        }
    };
    // The parser reads up to SIMDJSON_PADDING bytes past a line.
    plain_copy::forEachLine(input, simdjson::SIMDJSON_PADDING, copyLine);
    write(output, buffer);
    return std::fclose(output) == 0 && !std::ferror(input) ? 0 : 1;
}
