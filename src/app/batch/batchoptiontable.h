#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The batch program's options, each written once: the command line's
// parser, --help, the man page's OPTIONS section and the bash completion
// are all made from this table, with the real defaults and ranges.

constexpr int batchMinJobs = 1;
constexpr int batchMaxJobs = 256;
constexpr int batchMaxDecoderThreads = 64;
// The map formats, the first of them the default.
QStringList batchMapFormats();

struct BatchOptionEntry
{
    // What the value is, for the completion: Words from the list in words.
    enum class Value { None, Folder, File, Words, Number, Text };

    QString shortName;   // "o"; empty when there is none
    QString longName;    // "output"
    QString valueName;   // "DIR"; empty for a switch
    Value value = Value::None;
    QStringList words;
    bool endsCommand = false; // --help and --version: nothing follows
    // Whether --report-only takes it: options that cannot change what is
    // written (how many videos or threads at once, what is shown) and
    // those it honours; the others shape maps or what a run looks at, which
    // the records alone cannot give, and are wrong usage with it.
    bool withReportOnly = false;
    QString help;             // for --help
    QString manual;           // the man page's paragraph, in roff
};

const QVector<BatchOptionEntry>& batchOptionTable();

// The entry of the table named longName; the table has every name that the
// parser asks for.
const BatchOptionEntry& batchOption(const char* longName);

// The OPTIONS section's items, in roff (.TP, the names, the paragraph).
QString batchOptionsManual();

// The bash completion's script for the program.
QString batchOptionsCompletion();
