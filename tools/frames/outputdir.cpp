// SPDX-License-Identifier: MIT
#include "outputdir.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the output folder and writes or removes files in it through direct POSIX calls. The
// constructor settles the path once in two forms: bytes for create() and the removals, a
// std::string for writeFile(). create() goes first, since writeFile() makes no folders, and it
// records for removeIfCreated() whether the folder was missing.
constexpr mode_t kFileMode = 0666; // narrowed by the umask, as for any new file
constexpr mode_t kDirMode = 0777;

bool isDirectory(const QByteArray &path)
{
    struct stat info { };
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string systemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r: thread-safe, returns the text (maybe not in buffer).
    return ::strerror_r(error, buffer, sizeof buffer);
}

OutputDir::OutputDir(QByteArray path)
    : path_(std::move(path))
{
    // "out//" becomes "out"; the size check keeps the root "/" from becoming empty.
    while (path_.size() > 1 && path_.endsWith('/'))
        path_.chop(1);
    nativePath_ = path_.toStdString();
}

bool OutputDir::create(QString *error)
{
    // System calls stop at a NUL byte, so such a name would act on a shorter path.
    if (path_.isEmpty() || path_.contains('\0')) {
        *error = QStringLiteral("cannot create the folder \"%1\": not a valid name")
                     .arg(displayPath());
        return false;
    }
    // Leaves created_ false, so removeIfCreated() spares a folder that was already there.
    if (isDirectory(path_))
        return true;
    // Each missing folder from the outermost in, as mkdir -p does.
    for (qsizetype end = path_.indexOf('/', 1);; end = path_.indexOf('/', end + 1)) {
        // For "/a/b" the prefixes are "/a", then the whole path; searching from 1 skips the
        // leading slash.
        const QByteArray prefix = end < 0 ? path_ : path_.left(end);
        // errno is saved at once, before the stat() in isDirectory() can overwrite it.
        const int failure = ::mkdir(prefix.constData(), kDirMode) == 0 ? 0 : errno;
        if (failure != 0 && !(failure == EEXIST && isDirectory(prefix))) {
            *error = QStringLiteral("cannot create the folder %1: %2")
                         .arg(QString::fromLocal8Bit(prefix),
                             QString::fromStdString(systemErrorText(failure)));
            return false;
        }
        if (end < 0)
            break;
    }
    created_ = true;
    return true;
}

QByteArray OutputDir::filePath(const QByteArray &name) const
{
    return name.isEmpty() ? path_ : path_ + '/' + name;
}

QString OutputDir::displayPath(const QByteArray &name) const
{
    return QString::fromLocal8Bit(filePath(name));
}

bool OutputDir::writeFile(
    const std::string &name, const std::vector<std::uint8_t> &bytes, std::string &error) const
{
    const std::string path = nativePath_ + '/' + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    int failure = fd < 0 ? errno : 0;
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next starts at byte 4. EINTR
    // just repeats the call.
    for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote >= 0)
            done += std::size_t(wrote);
        else if (errno != EINTR)
            failure = errno;
    }
    // Closes even after a failed write but keeps the first error; close() itself can report a late
    // write error.
    if (fd >= 0 && ::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0)
        return true;
    error = "cannot write " + path + ": " + systemErrorText(failure);
    return false;
}

void OutputDir::removeFile(const QByteArray &name) const
{
    ::unlink(filePath(name).constData());
}

void OutputDir::removeIfCreated() const
{
    // rmdir() refuses a folder that still holds files, so removeFile() has to come first.
    if (created_)
        ::rmdir(path_.constData());
}
