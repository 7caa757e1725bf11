// nmsort-cli: the sort engine for scripts and terminals. Generates test files, sorts a file in
// place and runs the benchmark of the window's Action > Process, without a window.

#include "benchmark.h"
#include "file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kMisuse = 2;

QTextStream &out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err() {
    static QTextStream stream(stderr);
    return stream;
}

const char *const kProgramHelp = R"(Usage: nmsort-cli COMMAND [OPTIONS]

Generates, sorts and benchmarks files of integers with a two-way natural merge sort on disk.
The auxiliary files "nmsort_1" and "nmsort_2" are made in the working directory during a sort.

Commands:
  generate random|reverse N [-o FILE]   write N test elements to FILE (default "tmp")
  sort [FILE] [--json]                  sort FILE (default "tmp") in place and print its statistics
  bench [--tests K] [--size N] [--csv]  sort random and descending files, as Action > Process does

Options:
  -h, --help     show this help, or a command's help after the command
  -v, --version  show the version

Exit status: 0 on success, 1 when the work failed, 2 for misuse.
)";

int misuse(const QString &reason) {
    err() << "nmsort-cli: " << reason << "\n"
          << "Try 'nmsort-cli --help' for more information.\n";
    err().flush();
    return kMisuse;
}

int failure(const Status &status) {
    if (status.file().empty())
        err() << "nmsort-cli: " << QString::fromStdString(status.message()) << "\n";
    else
        err() << "nmsort-cli: " << QString::fromStdString(status.file()) << ": "
              << QString::fromStdString(status.reason()) << "\n";
    err().flush();
    return kFailure;
}

// A whole number of decimal digits within [minimum, maximum]; false for anything else.
bool parseCount(const QString &text, int minimum, int maximum, int *value) {
    static const QRegularExpression digits("^[0-9]+$");
    if (!digits.match(text).hasMatch()) return false;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || number < minimum || number > maximum) return false;
    *value = static_cast<int>(number);
    return true;
}

QString seconds(double time) { return QString::number(time, 'g', 6); }

// Parses a command's arguments; returns -1 to go on, or the exit status to end with.
int parseCommand(QCommandLineParser &parser, const QStringList &arguments, const QString &usage) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    if (!parser.parse(arguments)) return misuse(parser.errorText());
    if (parser.isSet(help)) {
        out() << "Usage: nmsort-cli " << usage << "\n" << parser.helpText().section('\n', 1);
        out().flush();
        return kSuccess;
    }
    return -1;
}

int generate(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes N test elements: random values (rand() % 3333) or N, N-1, ..., 1.");
    parser.addPositionalArgument("random|reverse", "The kind of file.");
    parser.addPositionalArgument("N", "The number of elements, from 1 up.");
    const QCommandLineOption output({"o", "output"}, "Write FILE (default \"tmp\").", "FILE", File::kDataName);
    parser.addOption(output);
    if (int status = parseCommand(parser, arguments, "generate random|reverse N [-o FILE]"); status >= 0) return status;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) return misuse("generate needs a kind (random or reverse) and a size");
    const QString kind = positional[0];
    if (kind != "random" && kind != "reverse") return misuse(QString("unknown kind of file \"%1\"").arg(kind));
    int size = 0;
    if (!parseCount(positional[1], 1, INT_MAX, &size))
        return misuse(QString("the size must be a whole number from 1 to %1: \"%2\"").arg(INT_MAX).arg(positional[1]));
    const std::string target = parser.value(output).toStdString();
    if (target.empty()) return misuse("the output file name is empty");

    const Status status = kind == "random" ? writeRandomFile(target, size) : writeReverseFile(target, size);
    return status.isOk() ? kSuccess : failure(status);
}

int sort(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Sorts FILE in place and prints cycles, reads, compares and processor time.");
    parser.addPositionalArgument("FILE", "The file to sort (default \"tmp\").", "[FILE]");
    const QCommandLineOption json("json", "Print the statistics as one JSON object.");
    parser.addOption(json);
    if (int status = parseCommand(parser, arguments, "sort [FILE] [--json]"); status >= 0) return status;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) return misuse("sort takes one file");
    const QString name = positional.isEmpty() ? QString(File::kDataName) : positional[0];
    if (name.isEmpty()) return misuse("the file name is empty");

    File engine;
    engine.setName(name.toStdString());
    const Status status = engine.newSort();
    if (!status.isOk()) return failure(status);
    if (parser.isSet(json)) {
        out() << "{\"cycles\": " << engine.getCycleCount() << ", \"reads\": " << engine.getReads()
              << ", \"compares\": " << engine.getCompares() << ", \"time\": " << seconds(engine.getTime()) << "}\n";
    } else {
        out() << "cycles: " << engine.getCycleCount() << "\nreads: " << engine.getReads()
              << "\ncompares: " << engine.getCompares() << "\ntime: " << seconds(engine.getTime()) << "\n";
    }
    out().flush();
    return kSuccess;
}

int bench(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Sorts a random and a descending file of each of the first K sizes 10, 100, 500, 1000, 10000, 50000,\n"
        "100000, 1000000 (one test: the size N instead), in the working directory, as Action > Process does.");
    const QCommandLineOption tests("tests", "The number of sizes, 1 to 8 (default 1).", "K", "1");
    const QCommandLineOption size("size", "The size of a single test (default 10).", "N", "10");
    const QCommandLineOption csv("csv", "Print CSV: size,file,compares,reads,cycles,time.");
    parser.addOptions({tests, size, csv});
    if (int status = parseCommand(parser, arguments, "bench [--tests K] [--size N] [--csv]"); status >= 0)
        return status;

    if (!parser.positionalArguments().isEmpty()) return misuse("bench takes no file");
    int testCount = 0;
    if (!parseCount(parser.value(tests), 1, SIZE, &testCount))
        return misuse(QString("the number of tests must be a whole number from 1 to %1: \"%2\"")
                          .arg(SIZE)
                          .arg(parser.value(tests)));
    int singleSize = 0;
    if (!parseCount(parser.value(size), 1, INT_MAX, &singleSize))
        return misuse(QString("the size must be a whole number from 1 to %1: \"%2\"").arg(INT_MAX).arg(parser.value(size)));
    if (parser.isSet(size) && testCount != 1) return misuse("--size applies to a single test only");

    const bool asCsv = parser.isSet(csv);
    const bool showProgress = isatty(STDERR_FILENO);
    const std::vector<int> sizes = benchmarkSizes(testCount, singleSize);
    const auto kindName = [](TestFile kind) { return kind == TestFile::Random ? "random" : "reverse"; };

    if (asCsv)
        out() << "size,file,compares,reads,cycles,time\n";
    else
        out() << QString("%1  %2  %3  %4  %5  %6\n")
                     .arg("size", 10)
                     .arg("file", -7)
                     .arg("compares", 12)
                     .arg("reads", 6)
                     .arg("cycles", 6)
                     .arg("time (s)", 10);
    out().flush();

    BenchmarkObserver observer;
    observer.sortStarting = [&](int row, int fileSize, TestFile kind) {
        if (!showProgress) return;
        err() << "\r\033[KSorting the " << (kind == TestFile::Random ? "random" : "descending") << " file of "
              << fileSize << " elements (row " << row + 1 << " of " << sizes.size() << ")";
        err().flush();
    };
    observer.sorted = [&](int, int fileSize, TestFile kind, const SortResult &result) {
        if (showProgress) err() << "\r\033[K", err().flush();
        if (asCsv)
            out() << fileSize << ',' << kindName(kind) << ',' << result.compares << ',' << result.reads << ','
                  << result.cycles << ',' << seconds(result.time) << "\n";
        else
            out() << QString("%1  %2  %3  %4  %5  %6\n")
                         .arg(fileSize, 10)
                         .arg(kindName(kind), -7)
                         .arg(result.compares, 12)
                         .arg(result.reads, 6)
                         .arg(result.cycles, 6)
                         .arg(seconds(result.time), 10);
        out().flush();
    };
    File engine;
    const Status status = runBenchmark(engine, sizes, observer);
    if (showProgress) err() << "\r\033[K", err().flush();
    return status.isOk() ? kSuccess : failure(status);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("nmsort-cli");
    QCoreApplication::setApplicationVersion(NMSORT_VERSION);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) return misuse("no command given");
    const QString command = arguments[1];
    if (command == "-h" || command == "--help") {
        out() << kProgramHelp;
        out().flush();
        return kSuccess;
    }
    if (command == "-v" || command == "--version") {
        out() << "nmsort-cli " << NMSORT_VERSION << "\n";
        out().flush();
        return kSuccess;
    }
    const QStringList rest = QStringList{arguments[0] + " " + command} + arguments.mid(2);
    if (command == "generate") return generate(rest);
    if (command == "sort") return sort(rest);
    if (command == "bench") return bench(rest);
    return misuse(QString("unknown command \"%1\"").arg(command));
}
