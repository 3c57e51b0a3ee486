// The runner's files: descriptors that close themselves, opening that throws
// UsageError for a name that cannot be used, outputs opened without a byte
// changed until the run starts, input split into lines without waiting on a
// slow producer, and output lines written in large chunks with write errors
// kept until the runner checks for them (then a Failure).
// "-" or an empty path stands for standard input or output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_writer.h"

namespace tolvane_run {

// A longer input line is skipped without being held in memory.
constexpr std::size_t maxLineBytes = std::size_t(64) << 20;

// An open file descriptor, closed on destruction unless it is a standard one.
class File {
public:
    File() = default;
    File(int fd, std::string name)
        : m_fd(fd)
        , m_name(std::move(name))
    {
    }
    ~File();
    File(File&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_name(std::move(other.m_name))
        , m_created(std::move(other.m_created))
        , m_emptyOnStart(std::exchange(other.m_emptyOnStart, false))
    {
        other.m_created.clear();
    }
    File& operator=(File&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_name, other.m_name);
        std::swap(m_created, other.m_created);
        std::swap(m_emptyOnStart, other.m_emptyOnStart);
        return *this;
    }

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // The name for messages: the quoted path, or "standard input"/"standard output".
    const std::string& name() const { return m_name; }

    // For a file from openForWriting: empties it when it is an existing
    // regular file and keeps it when the opening created it. Until then the
    // file is as it was, and a File destroyed unstarted removes the file
    // that its opening created. Throws Failure when emptying fails.
    void startWriting();

    // Closes a file opened for writing and reports the error that closing found.
    int close();

private:
    friend File openForWriting(const std::string& path, const char* what);

    int m_fd = -1;
    std::string m_name;
    std::string m_created; // the path the opening created, until started
    bool m_emptyOnStart = false;
};

// "-" and the empty path: standard input or output.
bool isStandardStream(const std::string& path);

// A file named by an option, for refuseSameFiles. A standard stream ("-")
// is standard input when read, standard output when written.
struct NamedFile {
    const char* option; // "--input"
    std::string path;
    bool written;
};

// Throws UsageError naming both options when a file written is one and the
// same as another file of the run, read or written: the same regular file
// however it is spelled (through symbolic links too, and standard input or
// output redirected from or to it), one path that does not exist yet named
// twice, or standard output named twice. Run before anything is opened for
// writing, so that no file is truncated. Devices, pipes and terminals may
// repeat, and files only read are never refused.
void refuseSameFiles(const std::vector<NamedFile>& files);

// `what` names the file in messages, e.g. "input file". A file opened for
// writing is created when missing but not emptied: see File::startWriting.
File openForReading(const std::string& path, const char* what);
File openForWriting(const std::string& path, const char* what);

// Flushes standard output's stdio buffer; throws Failure "cannot write to
// standard output" when it, or any write through it before, failed.
void flushStandardOutput();

// The whole of the configuration file at `path`, opened as `file`.
std::string readWhole(const File& file, const std::string& path);

// Writes all bytes; returns 0 or the error that stopped it. `written`, when
// given, is told how many bytes went out before that.
int writeAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// A file written whole at the end of the run (--stats): the text goes to a
// temporary file beside it, which then takes its place, so that a run that
// fails, or a write that fails, leaves the earlier file as it was. A path
// that is no regular file (a device, a pipe) or standard output is written
// in place. The temporary file is made when the file is opened, so that a
// name that cannot be written is a UsageError before the run starts, and it
// is removed when the file is destroyed uncommitted.
class WholeFile {
public:
    WholeFile() = default;
    WholeFile(const std::string& path, const char* what);
    ~WholeFile();
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;

    bool isOpen() const { return m_file.isOpen(); }
    // Writes the text and puts the file in its place; throws Failure
    // "cannot write to ..." when that fails, the earlier file kept.
    void commit(std::string_view text);

private:
    File m_file;
    std::string m_temporary; // the file written, until it is renamed
    std::string m_target; // the path it takes the place of
};

// Lines of a file descriptor, read in large chunks. Before a read that would
// wait for more data, `idle` runs, so that a slow producer still sees its
// readings come out promptly.
class LineSource {
public:
    enum class Result { Line, TooLong, End };

    // Reading ends, as at the end of input, once `stop` returns true: it is
    // asked before each read and at least every stopCheckMillis while
    // waiting, and a line not yet read to its end is dropped.
    LineSource(int fd, std::function<void()> idle, std::function<bool()> stop = nullptr);
    static constexpr int stopCheckMillis = 100;

    // `line` stays valid until the next call.
    Result next(std::string_view& line);

    // The error that ended reading early, or 0.
    int error() const { return m_error; }

private:
    void fill();
    void skipRestOfLine();

    bool stopped() const { return m_stop && m_stop(); }

    int m_fd;
    std::function<void()> m_idle;
    std::function<bool()> m_stop;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::size_t m_scanned = 0; // bytes from m_begin on known to hold no newline
    bool m_eof = false;
    int m_error = 0;
};

// Output lines bound for one file, written once enough has gathered. A file
// that is not open takes the lines and drops them.
class LineFile {
public:
    // `unit` names what a line is in the error of a failed write ("readings").
    explicit LineFile(File file, const char* unit = "lines")
        : m_file(std::move(file))
        , m_unit(unit)
    {
    }

    LineWriter& lines() { return m_lines; }
    bool isOpen() const { return m_file.isOpen(); }
    // See File::startWriting.
    void startWriting() { m_file.startWriting(); }

    void flushIfFull();
    void flush();
    // Throws once writing has failed, so that a full disk ends the run. A
    // regular file is cut back to its last whole line first, and the error
    // says how many lines it holds.
    void check() const;
    // Writes what is left and closes the file; throws as check() does.
    void close();

private:
    void cutBack(std::size_t partialBytes);

    File m_file;
    const char* m_unit;
    LineWriter m_lines;
    int m_error = 0;
    std::uint64_t m_linesWritten = 0; // whole lines in the file
    std::string m_cutBack; // what the error adds once the file was cut back
};

} // namespace tolvane_run
