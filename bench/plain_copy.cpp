// The yardstick of the runner's own cost: a plain copy of a JSON Lines file
// with the same JSON library, each line parsed into a document and written
// back with a writer, nothing checked and nothing kept. bench.sh sets the
// runner's disabled run beside it.
//
// usage: tolvane-plain-copy INPUT OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "line_blocks.h"

namespace {

using plain_copy::blockBytes;

void write(std::FILE* output, const rapidjson::StringBuffer& buffer)
{
    if (std::fwrite(buffer.GetString(), 1, buffer.GetSize(), output) != buffer.GetSize()) {
        std::perror("tolvane-plain-copy: write");
        std::exit(1);
    }
}

using Document
    = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, rapidjson::MemoryPoolAllocator<>>;

} // namespace

int main(int argc, char** argv)
{
    std::FILE* input;
    std::FILE* output;
    if (int status; !plain_copy::openFiles(argc, argv, "tolvane-plain-copy", input, output, status))
        return status;
    static char valueBuffer[16 << 10];
    static char parseBuffer[4 << 10];
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // `line` ends in a NUL byte in place of its newline and is parsed in place.
    auto copyLine = [&](char* line, std::size_t length) {
        if (length == 0)
            return;
        // The document's values and the parser's stack live in buffers
        // kept from line to line, as RapidJSON's own examples keep them.
        rapidjson::MemoryPoolAllocator<> values(valueBuffer, sizeof valueBuffer);
        rapidjson::MemoryPoolAllocator<> parsing(parseBuffer, sizeof parseBuffer);
        Document document(&values, sizeof parseBuffer, &parsing);
        document.ParseInsitu(line);
        if (document.HasParseError())
            return;
        writer.Reset(buffer);
        document.Accept(writer);
        buffer.Put('\n');
        if (buffer.GetSize() >= blockBytes) {
            write(output, buffer);
            buffer.Clear();
        }
    };
    plain_copy::forEachLine(input, 0, copyLine);
    write(output, buffer);
    return std::fclose(output) == 0 && !std::ferror(input) ? 0 : 1;
}
