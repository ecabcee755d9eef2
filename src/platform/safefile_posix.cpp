/*
 * Writes and removes files through descriptors of opened folders, so that a path, once walked, is
 * not resolved again. startWriterInFolder() opens one folder after the other, checks the target,
 * clears leftovers of ended runs and creates a temporary file; writeAt() fills it, and commit()
 * syncs, closes and then renames or links it into place. The Handle keeps the folder and the file
 * open between these calls. Its temporary name doubles as the mark of ownership: while it is set,
 * the destructor removes the file, and commit() clears it once it takes over. Removal walks the
 * folders the same way but creates none.
 */
#include "platform/safefile.h"

#include "platform/paths_posix.h"
#include "platform/safefile_system.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same number twice, and the second close could hit a file opened
    // since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Takes ownership of newFd and closes the one held before; -1 just closes.
    void reset(int newFd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = newFd;
    }
    // Hands the descriptor to the caller unclosed, for commit(), which needs the result of
    // close().
    int release()
    {
        const int old = fd;
        fd = -1;
        return old;
    }
    int fd;
};

// The lookup may change errno, so a caller that reports an earlier failure saves the code first.
PathKind kindOf(int dirFd, const char* name)
{
    return inspectPathAt(dirFd, name).kind;
}

// Opens (making it if missing) the folder name under dirFd without following
// a link; -1 and *error on failure.
int openFolder(int dirFd, const QByteArray& name, QString* error)
{
    // O_NOFOLLOW refuses a link at name itself; since name is a single part, no other link can be
    // on the way.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dirFd, name.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means that another process made the folder since the first open; the second open
        // then decides whether it is usable.
        if (::mkdirat(dirFd, name.constData(), 0777) != 0 && errno != EEXIST) {
            *error =
                QStringLiteral("cannot make the folder '%1': %2").arg(QFile::decodeName(name), fileErrorText(errno));
            return -1;
        }
        fd = ::openat(dirFd, name.constData(), flags);
    }
    if (fd < 0) {
        const int code = errno;
        // The error of the open does not tell a link from a file on every system, so the entry
        // itself is looked at for the message.
        const PathKind kind = kindOf(dirFd, name.constData());
        if (kind == PathKind::Link)
            *error = QStringLiteral("a symbolic link is in the place of the folder '%1'").arg(QFile::decodeName(name));
        else if (kind != PathKind::Folder && kind != PathKind::Missing)
            *error = QStringLiteral("a file is in the place of the folder '%1'").arg(QFile::decodeName(name));
        else
            *error = QStringLiteral("cannot open the folder '%1': %2").arg(QFile::decodeName(name), fileErrorText(code));
    }
    return fd;
}

// Puts the finished temporary file at name unless something is there: a
// hard link fails on any entry, a dangling link too. Where the file system
// has no hard links, a rename that does not replace does the same.
int linkWithoutReplacing(int dirFd, const char* temporary, const char* name)
{
    // Three kinds of result, which commit() tells apart: 0, linked, with the temporary name still
    // there as a second name; -1, renamed, so that name is gone; above 0, the errno of the
    // failure.
    if (::linkat(dirFd, temporary, dirFd, name, 0) == 0)
        return 0;
    int code = errno;
#ifdef __linux__
    if (code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == EMLINK) {
        if (::renameat2(dirFd, temporary, dirFd, name, RENAME_NOREPLACE) == 0)
            return -1; // renamed: nothing left to remove
        code = errno;
    }
#endif
    errno = code;
    return code;
}

constexpr char temporaryPrefix[] = ".stirgram-";

// This host's name as it goes into a file name: letters, digits, '.', '-'
// and '_' only, at most 64 bytes; empty where it cannot be had.
const QByteArray& hostTag()
{
    // Worked out once per process, so the names written and the names compared carry the same tag
    // even if the host is renamed during the run.
    static const QByteArray tag = [] {
        // The zeros and the one byte held back keep the name terminated even where gethostname()
        // cuts a long one short.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            return QByteArray();
        QByteArray kept;
        for (const char* at = name; *at && kept.size() < 64; ++at) {
            const char c = *at;
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                || c == '-' || c == '_';
            // Replaced byte by byte: a two-byte UTF-8 letter becomes two underscores.
            kept += plain ? c : '_';
        }
        return kept;
    }();
    return tag;
}


// Removes the leftovers of ended runs from the folder, once per folder and
// process: a run writes many files into one folder. The folder is known by
// its path as well as its inode, because a removed folder's inode is soon
// given to a new one.
void removeDeadTemporaries(int dirFd, const QByteArray& folderPath)
{
    struct stat folder;
    // Without a host tag no leftover can be told from another host's file, so nothing is removed.
    if (hostTag().isEmpty() || ::fstat(dirFd, &folder) != 0)
        return;
    static QMutex mutex;
    static QSet<QByteArray> cleaned;
    {
        const QMutexLocker lock(&mutex);
        const QByteArray key = QByteArray::number(quint64(folder.st_dev)) + ':' + QByteArray::number(quint64(folder.st_ino))
            + ':' + folderPath;
        if (cleaned.contains(key))
            return;
        // Marked before the listing, so that other threads writing here neither wait for it nor
        // repeat it. A listing that fails below is not tried again.
        cleaned.insert(key);
    }
    // A descriptor of its own, because closedir() closes the one given to fdopendir(), while dirFd
    // must stay open for the write that follows.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* entries = ::fdopendir(listFd);
    if (!entries) {
        ::close(listFd);
        return;
    }
    // Names are collected first and removed after closedir(), as changing a folder while reading
    // it leaves open what readdir() returns.
    QVector<QByteArray> dead;
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (isDeadRunTemporary(name))
            dead << name;
    }
    ::closedir(entries);
    for (const QByteArray& name : dead) {
        // A folder, link or other entry that merely bears such a name is left alone.
        if (kindOf(dirFd, name.constData()) == PathKind::Regular)
            ::unlinkat(dirFd, name.constData(), 0);
    }
}

} // namespace

// ".stirgram-<process id>-<random>-<host>": hidden, so that a folder scan
// leaves a leftover out, and well within any file system's name length.
QByteArray temporaryNameFor(qint64 processId)
{
    // The random number in base 36 has at most 13 characters, digits and letters without a '-', so
    // isDeadRunTemporary() can split the name at the dashes.
    return temporaryPrefix + QByteArray::number(processId) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + '-' + hostTag();
}

bool isDeadRunTemporary(const QByteArray& name)
{
    if (!name.startsWith(temporaryPrefix) || hostTag().isEmpty())
        return false;
    // The host may itself contain dashes, so everything from the third field on is joined again:
    // ".stirgram-4711-k3x9-build-7" gives 4711, k3x9 and the host "build-7". The - 1 leaves out
    // the terminating zero that sizeof counts.
    const QList<QByteArray> fields = name.mid(int(sizeof temporaryPrefix) - 1).split('-');
    if (fields.size() < 3 || fields.mid(2).join('-') != hostTag() || fields[1].isEmpty())
        return false;
    bool number = false;
    const qint64 pid = fields[0].toLongLong(&number);
    // kill() takes 0 and negative numbers as process groups, so they must not reach it. The cast
    // there and back rejects a number too large for pid_t, which could otherwise be cut down to
    // some other process's. This process's own files are in use.
    if (!number || pid <= 1 || pid != qint64(pid_t(pid)) || pid == qint64(::getpid()))
        return false;
    // EPERM: alive, another user's.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool removeFromFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts, QString* error)
{
    Descriptor dir(::open(nativeDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        failedWrite(error, QStringLiteral("cannot open the folder '%1': %2")
                               .arg(QFile::decodeName(nativeDir), fileErrorText(errno)));
        return false;
    }
    // Stops before the last part, which is the file. With a single part the loop does not run and
    // the file is looked for in nativeDir itself.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int sub = ::openat(dir.fd, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            // A missing folder on the way means that the file is gone too, which counts as
            // success; a missing nativeDir above does not.
            if (errno == ENOENT)
                return true;
            const PathKind kind = kindOf(dir.fd, parts[i].constData());
            failedWrite(error, kind == PathKind::Link
                                   ? QStringLiteral("a symbolic link is in the place of the folder '%1'")
                                         .arg(QFile::decodeName(parts[i]))
                                   : QStringLiteral("cannot open the folder '%1': %2")
                                         .arg(QFile::decodeName(parts[i]), fileErrorText(errno)));
            return false;
        }
        dir.reset(sub);
    }
    const QByteArray& name = parts.last();
    const PathKind present = kindOf(dir.fd, name.constData());
    if (present == PathKind::Missing)
        return true;
    if (present != PathKind::Regular) {
        failedWrite(error, blockingEntryReason(present));
        return false;
    }
    // ENOENT: someone else removed it since the look above, so the goal is reached.
    if (::unlinkat(dir.fd, name.constData(), 0) != 0 && errno != ENOENT) {
        failedWrite(error, fileErrorText(errno));
        return false;
    }
    return true;
}

struct SafeFileWriter::Handle
{
    // Stays open until the writer goes, so that the rename happens in the very folder that was
    // checked, even if its path leads elsewhere by then.
    Descriptor dir;
    Descriptor file;
    // Not empty while the destructor has a file to remove.
    QByteArray temporary;
    QByteArray name;
    bool replace = false;
};

std::unique_ptr<SafeFileWriter> startWriterInFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts,
                                                    bool replace, SafeWrite* outcome, QString* error)
{
    *outcome = SafeWrite::Failed;
    // openFolder() writes its message without testing the pointer, while error may be null;
    // failedWrite() passes the text on.
    QString why;
    auto handle = std::make_unique<SafeFileWriter::Handle>();
    handle->replace = replace;
    Descriptor& dir = handle->dir;
    dir.reset(::open(nativeDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        failedWrite(error, QStringLiteral("cannot open the folder '%1': %2")
                               .arg(QFile::decodeName(nativeDir), fileErrorText(errno)));
        return nullptr;
    }
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int sub = openFolder(dir.fd, parts[i], &why);
        if (sub < 0) {
            failedWrite(error, why);
            return nullptr;
        }
        // The parent is closed only now, after the folder below it was opened relative to it.
        dir.reset(sub);
    }

    handle->name = parts.last();
    const PathKind present = kindOf(dir.fd, handle->name.constData());
    if (present != PathKind::Missing && present != PathKind::Regular) {
        failedWrite(error, blockingEntryReason(present));
        return nullptr;
    }
    if (present == PathKind::Regular && !replace) {
        if (error)
            *error = QStringLiteral("the file exists");
        *outcome = SafeWrite::Exists;
        return nullptr;
    }

    // Only part of the key in removeDeadTemporaries(), not opened: "/maps" with the parts a, b and
    // c.png gives "/maps/a/b/".
    QByteArray folderPath = nativeDir + '/';
    for (int i = 0; i + 1 < parts.size(); ++i)
        folderPath += parts[i] + '/';
    removeDeadTemporaries(dir.fd, folderPath);
    Descriptor& file = handle->file;
    // O_EXCL makes the open fail on any existing entry, so the file is new and this writer's own.
    // Only a name already taken is worth another try with a new random number; other errors end
    // the loop at once.
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        handle->temporary = temporaryNameFor(::getpid());
        file.reset(::openat(dir.fd, handle->temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666));
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    if (file.fd < 0) {
        handle->temporary.clear();
        failedWrite(error, fileErrorText(errno));
        return nullptr;
    }
    return std::unique_ptr<SafeFileWriter>(new SafeFileWriter(std::move(handle)));
}

SafeFileWriter::SafeFileWriter(std::unique_ptr<Handle> handle) : handle(std::move(handle)) {}

SafeFileWriter::~SafeFileWriter()
{
    if (!handle->temporary.isEmpty()) {
        // Closed before the unlink, as some network file systems keep a removed file under another
        // name while it is open. The folder's descriptor is still open here, since members go
        // after this body.
        handle->file.reset(-1);
        ::unlinkat(handle->dir.fd, handle->temporary.constData(), 0);
    }
}

bool SafeFileWriter::writeAt(qint64 offset, const char* data, qint64 size, QString* error)
{
    if (handle->file.fd < 0 || offset < 0 || size < 0) {
        failedWrite(error, fileErrorText(EINVAL));
        return false;
    }
    while (size > 0) {
        // pwrite() may take fewer bytes than asked, so the rest is written in further rounds: 100
        // bytes at offset 10 of which 60 are taken leave 40 at offset 70. It leaves the file
        // position alone, so parts may come in any order.
        const ssize_t written = ::pwrite(handle->file.fd, data, size_t(size), off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failedWrite(error, fileErrorText(errno));
            return false;
        }
        data += written;
        offset += written;
        size -= written;
    }
    return true;
}

SafeWrite SafeFileWriter::commit(QString* error)
{
    if (handle->file.fd < 0 || handle->temporary.isEmpty())
        return failedWrite(error, fileErrorText(EINVAL));
    const int dirFd = handle->dir.fd;
    // A copy, because the member is cleared next while the name is still needed for the rename or
    // the unlink.
    const QByteArray temporary = handle->temporary;
    const char* name = handle->name.constData();
    // From here on the temporary file is moved or removed here.
    handle->temporary.clear();
    auto discard = [&](int code) {
        // Does nothing when the descriptor was already released for close() below, so it is not
        // closed twice.
        handle->file.reset(-1);
        ::unlinkat(dirFd, temporary.constData(), 0);
        return failedWrite(error, fileErrorText(code));
    };
    // Network file systems report a failed write as late as here.
    if (::fsync(handle->file.fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        return discard(errno);
    if (::close(handle->file.release()) != 0 && errno != EINTR)
        return discard(errno);

    int code = 0;
    if (handle->replace) {
        if (::renameat(dirFd, temporary.constData(), dirFd, name) == 0)
            return SafeWrite::Written;
        code = errno;
        // Looked at after code was saved from errno. A folder that came to the target's place gets
        // the plainer message.
        const PathKind now = kindOf(dirFd, name);
        ::unlinkat(dirFd, temporary.constData(), 0);
        return failedWrite(error, now == PathKind::Folder ? blockingEntryReason(now) : fileErrorText(code));
    }
    // On 0 the unlink below drops the second name and leaves the target; on an error it drops the
    // data. After -1 there is no temporary name left, hence the return before it.
    code = linkWithoutReplacing(dirFd, temporary.constData(), name);
    if (code < 0)
        return SafeWrite::Written;
    ::unlinkat(dirFd, temporary.constData(), 0);
    if (code == 0)
        return SafeWrite::Written;
    if (code == EEXIST) {
        // The name was taken since startWriterInFolder() looked. Only a regular file counts as
        // Exists; a link or folder is a failure with its own reason, and an entry already gone
        // again falls through to the plain error.
        const PathKind now = kindOf(dirFd, name);
        if (now == PathKind::Regular) {
            if (error)
                *error = QStringLiteral("the file exists");
            return SafeWrite::Exists;
        }
        if (now != PathKind::Missing)
            return failedWrite(error, blockingEntryReason(now));
    }
    return failedWrite(error, fileErrorText(code));
}
