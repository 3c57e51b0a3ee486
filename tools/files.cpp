// Files for the runner. Reads and writes go straight to the descriptors, in
// large chunks, so that the runner measures the plugin and not stdio.
#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "errors.h"

namespace tolvane_run {

namespace {

// Input is read this much at a time; a line that does not fit grows the buffer.
constexpr std::size_t inputChunkBytes = std::size_t(1) << 20;
// Output is written in chunks of about this size.
constexpr std::size_t outputFlushBytes = std::size_t(1) << 20;

// What makes two named files one: the device and inode of a regular file
// (a standard stream's too), the full path of one that does not exist yet,
// or standard output. Empty for what is never refused.
std::string identity(const NamedFile& file)
{
    struct stat status;
    if (isStandardStream(file.path)) {
        int fd = file.written ? STDOUT_FILENO : STDIN_FILENO;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
        return file.written ? "standard output" : "";
    }
    if (::stat(file.path.c_str(), &status) == 0)
        return S_ISREG(status.st_mode) ? "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)
                                       : "";
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(file.path, error), error);
    return error ? "" : "path " + full.string();
}

} // namespace

bool isStandardStream(const std::string& path) { return path.empty() || path == "-"; }

void refuseSameFiles(const std::vector<NamedFile>& files)
{
    for (size_t i = 0; i < files.size(); ++i) {
        std::string first = identity(files[i]);
        for (size_t j = i + 1; j < files.size() && !first.empty(); ++j) {
            if (!files[i].written && !files[j].written)
                continue; // reading one file twice harms nothing
            if (identity(files[j]) != first)
                continue;
            auto shown = [](const NamedFile& file) { return isStandardStream(file.path) ? "-" : file.path; };
            throw UsageError(std::string("options '") + files[i].option + "' and '" + files[j].option
                + "' name the same " + (first == "standard output" ? "standard output" : "file") + " ('"
                + shown(files[i]) + "' and '" + shown(files[j]) + "'); give each its own");
        }
    }
}

File::~File()
{
    if (m_fd > 2)
        ::close(m_fd);
    if (!m_created.empty())
        ::unlink(m_created.c_str());
}

void File::startWriting()
{
    m_created.clear();
    if (!std::exchange(m_emptyOnStart, false))
        return;
    struct stat status;
    // Only a regular file holds bytes to lose; devices and pipes are opened as they are.
    if (::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && ::ftruncate(m_fd, 0) != 0)
        throw Failure("cannot write to " + m_name + ": " + systemError(errno));
}

int File::close()
{
    int error = 0;
    if (m_fd > 2 && ::close(m_fd) != 0)
        error = errno;
    m_fd = -1;
    return error;
}

File openForReading(const std::string& path, const char* what)
{
    if (isStandardStream(path))
        return File(STDIN_FILENO, "standard input");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UsageError(std::string("cannot read ") + what + " '" + path + "': " + systemError(errno));
    File file(fd, "'" + path + "'");
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
        throw UsageError(std::string("cannot read ") + what + " '" + path + "': it is a directory");
    return file;
}

File openForWriting(const std::string& path, const char* what)
{
    if (isStandardStream(path))
        return File(STDOUT_FILENO, "standard output");
    // Created only when missing, so that a run that fails before it starts
    // can remove what it created and leave an existing file untouched.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) // a symbolic link to a file yet to be made
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw UsageError(std::string("cannot write ") + what + " '" + path + "': " + systemError(errno));
    File file(fd, "'" + path + "'");
    if (created)
        file.m_created = path;
    else
        file.m_emptyOnStart = true;
    return file;
}

void flushStandardOutput()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    int error = errno;
    throw Failure("cannot write to standard output: " + systemError(error != 0 ? error : EIO));
}

std::string readWhole(const File& file, const std::string& path)
{
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t count = ::read(file.fd(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw UsageError("cannot read configuration file '" + path + "': " + systemError(errno));
        if (count == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

int writeAll(int fd, const char* data, std::size_t size, std::size_t* written)
{
    if (written)
        *written = 0;
    while (size > 0) {
        ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        data += count;
        size -= static_cast<std::size_t>(count);
        if (written)
            *written += static_cast<std::size_t>(count);
    }
    return 0;
}

WholeFile::WholeFile(const std::string& path, const char* what)
{
    std::string shownPath = "'" + path + "'";
    if (isStandardStream(path)) {
        m_file = File(STDOUT_FILENO, "standard output");
        return;
    }
    // A symbolic link keeps pointing where it did: the file it names is replaced.
    std::error_code error;
    std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    if (error)
        target = path;
    struct stat status;
    bool exists = ::stat(target.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw UsageError(std::string("cannot write ") + what + " '" + path + "': " + systemError(errno));
        m_file = File(fd, shownPath);
        return;
    }
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw UsageError(std::string("cannot write ") + what + " '" + path + "': " + systemError(errno));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The file keeps the mode it had, or gets the one a new file would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, exists ? status.st_mode & 07777 : 0666 & ~mask);
    m_file = File(fd, shownPath);
    m_temporary = temporary;
    m_target = target.string();
}

WholeFile::~WholeFile()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : m_file(std::move(other.m_file))
    , m_temporary(std::exchange(other.m_temporary, ""))
    , m_target(std::move(other.m_target))
{
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept
{
    std::swap(m_file, other.m_file);
    std::swap(m_temporary, other.m_temporary);
    std::swap(m_target, other.m_target);
    return *this;
}

void WholeFile::commit(std::string_view text)
{
    int error = writeAll(m_file.fd(), text.data(), text.size());
    if (error == 0 && !m_temporary.empty() && ::fsync(m_file.fd()) != 0)
        error = errno;
    int closed = m_file.close();
    if (error == 0)
        error = closed;
    if (error == 0 && !m_temporary.empty() && ::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        error = errno;
    if (error != 0)
        throw Failure("cannot write to " + m_file.name() + ": " + systemError(error)
            + (m_temporary.empty() ? "" : "; the file is left as it was"));
    m_temporary.clear();
}

LineSource::LineSource(int fd, std::function<void()> idle, std::function<bool()> stop)
    : m_fd(fd)
    , m_idle(std::move(idle))
    , m_stop(std::move(stop))
    , m_buffer(inputChunkBytes)
{
}

LineSource::Result LineSource::next(std::string_view& line)
{
    for (;;) {
        char* base = m_buffer.data();
        if (auto* newline = static_cast<char*>(std::memchr(base + m_scanned, '\n', m_end - m_scanned))) {
            std::size_t position = static_cast<std::size_t>(newline - base);
            line = std::string_view(base + m_begin, position - m_begin);
            m_begin = m_scanned = position + 1;
            return Result::Line;
        }
        m_scanned = m_end;
        if (m_eof) {
            if (m_begin == m_end)
                return Result::End;
            line = std::string_view(base + m_begin, m_end - m_begin);
            m_begin = m_scanned = m_end;
            return Result::Line;
        }
        if (m_begin > 0) {
            std::memmove(base, base + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_scanned -= m_begin;
            m_begin = 0;
        }
        if (m_end == m_buffer.size()) {
            if (m_buffer.size() > maxLineBytes) {
                skipRestOfLine();
                return Result::TooLong;
            }
            // Reserved exactly, so the last step does not double past the limit.
            std::size_t grown = std::min(m_buffer.size() * 2, maxLineBytes + 1);
            m_buffer.reserve(grown);
            m_buffer.resize(grown);
        }
        fill();
    }
}

// Reads what is available after m_end; sets m_eof at the end or on error.
void LineSource::fill()
{
    pollfd ready = { m_fd, POLLIN, 0 };
    if (::poll(&ready, 1, 0) == 0) {
        m_idle();
        // Waiting in steps, a stop asked for just before the wait is still seen.
        while (!stopped()) {
            int found = ::poll(&ready, 1, stopCheckMillis);
            if (found > 0 || (found < 0 && errno != EINTR))
                break;
        }
    }
    for (;;) {
        if (stopped()) {
            // The start of a line read so far is no line: it goes with the rest of the input.
            m_end = m_scanned = m_begin;
            m_eof = true;
            return;
        }
        ssize_t count = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            m_error = errno;
        if (count <= 0)
            m_eof = true;
        else
            m_end += static_cast<std::size_t>(count);
        return;
    }
}

// Drops the over-long line up to and including its newline.
void LineSource::skipRestOfLine()
{
    m_buffer.assign(inputChunkBytes, '\0');
    m_buffer.shrink_to_fit();
    m_begin = m_end = m_scanned = 0;
    while (!m_eof) {
        fill();
        if (auto* newline = static_cast<char*>(std::memchr(m_buffer.data(), '\n', m_end))) {
            m_begin = m_scanned = static_cast<std::size_t>(newline - m_buffer.data()) + 1;
            return;
        }
        m_end = 0;
    }
}

void LineFile::flushIfFull()
{
    if (m_lines.size() >= outputFlushBytes)
        flush();
}

void LineFile::flush()
{
    if (m_error == 0 && m_file.isOpen() && m_lines.size() > 0) {
        std::size_t written = 0;
        m_error = writeAll(m_file.fd(), m_lines.data(), m_lines.size(), &written);
        const char* begin = m_lines.data();
        const char* end = begin + written;
        const char* whole = begin; // just after the last newline written
        for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))); whole = ++at)
            ++m_linesWritten;
        if (m_error != 0)
            cutBack(static_cast<std::size_t>(end - whole));
    }
    m_lines.clear();
}

// A line cut short by a failed write is taken off a regular file, so that
// it holds whole lines only, and the error says how many went out.
void LineFile::cutBack(std::size_t partialBytes)
{
    struct stat status;
    if (::fstat(m_file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    off_t end = ::lseek(m_file.fd(), 0, SEEK_CUR);
    off_t kept = end - static_cast<off_t>(partialBytes);
    if (end >= 0 && kept >= 0 && ::ftruncate(m_file.fd(), kept) == 0)
        m_cutBack = "; " + std::to_string(m_linesWritten) + " " + m_unit
            + " were written, each whole (the one cut short was taken off)";
}

void LineFile::check() const
{
    if (m_error != 0)
        throw Failure("cannot write to " + m_file.name() + ": " + systemError(m_error) + m_cutBack);
}

void LineFile::close()
{
    flush();
    check();
    m_error = m_file.close();
    check();
}

} // namespace tolvane_run
