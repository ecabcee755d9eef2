// Writes the documents made from the batch program's option table, at
// build time:
//   stirgram-batch-docs man TEMPLATE OUTPUT   the man page, its marker line
//                                             replaced by the OPTIONS items
//   stirgram-batch-docs completion OUTPUT     the bash completion
#include "app/batch/batchoptiontable.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstring>

namespace {

// The line of the man page's template that the options replace.
const char optionsMarker[] = ".\\\" The options, made from the program's option table.\n";

bool write(const char* path, const QByteArray& bytes)
{
    QSaveFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "stirgram-batch-docs: cannot write %s\n", path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "man") == 0) {
        QFile input(QFile::decodeName(argv[2]));
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "stirgram-batch-docs: cannot read %s\n", argv[2]);
            return 1;
        }
        QByteArray page = input.readAll();
        const int at = page.indexOf(optionsMarker);
        if (at < 0) {
            std::fprintf(stderr, "stirgram-batch-docs: %s has no line '%s'\n", argv[2], optionsMarker);
            return 1;
        }
        page.replace(at, int(std::strlen(optionsMarker)), batchOptionsManual().toUtf8());
        return write(argv[3], page) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "completion") == 0)
        return write(argv[2], batchOptionsCompletion().toUtf8()) ? 0 : 1;
    std::fprintf(stderr, "usage: stirgram-batch-docs man TEMPLATE OUTPUT | completion OUTPUT\n");
    return 2;
}
