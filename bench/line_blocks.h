// How the plain copies open their files and read their input, as the
// runner does: in blocks of
// blockBytes, each line handed on where it stands, its newline replaced by
// a NUL, with at least `padding` readable bytes after it (the lines after
// it in the block, or zeros); a line cut by the end of a block is put
// together first.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace plain_copy {

// Read and written in blocks of this size, as the runner reads and writes.
constexpr std::size_t blockBytes = 1 << 20;

// The input and output named on the command line ("usage: NAME INPUT
// OUTPUT"), or false after saying why, with the exit status in `status`.
inline bool openFiles(int argc, char** argv, const char* name, std::FILE*& input, std::FILE*& output, int& status)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        status = 2;
        return false;
    }
    input = std::fopen(argv[1], "rb");
    output = std::fopen(argv[2], "wb");
    if (!input || !output) {
        std::perror((std::string(name) + ": open").c_str());
        status = 1;
        return false;
    }
    return true;
}

// Calls line(text, length) for each line of `input`, the last one too
// whether or not a newline ends it.
template <typename Line> void forEachLine(std::FILE* input, std::size_t padding, Line line)
{
    std::string pending; // the start of a line cut by the end of a block
    std::string block(blockBytes + padding + 1, '\0');
    auto pendingLine = [&] {
        std::size_t length = pending.size();
        pending.append(padding + 1, '\0');
        line(&pending[0], length);
        pending.clear();
    };
    std::size_t got;
    while ((got = std::fread(&block[0], 1, blockBytes, input)) > 0) {
        char* at = &block[0];
        char* end = at + got;
        while (char* newline = static_cast<char*>(std::memchr(at, '\n', end - at))) {
            *newline = '\0';
            if (pending.empty()) {
                line(at, static_cast<std::size_t>(newline - at));
            } else {
                pending.append(at, newline);
                pendingLine();
            }
            at = newline + 1;
        }
        pending.append(at, end);
    }
    pendingLine();
}

} // namespace plain_copy
