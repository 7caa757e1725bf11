// Draws the Sort Lab's step view at a chosen step into a PNG, offscreen: for the README's
// pictures and for looking at the views by hand. Not part of the suite.
//
//   labpicture OUT.png [--merge balanced|polyphase] [--ways K] [--runs natural|replacement]
//              [--memory M] [--size N] [--seed S] [--step P | --pass P] [--width W] [--height H]
//              [--predict Q [--cycles C]]
//
// --step goes to step P; --pass to the start of pass P (1: the first), then --step further on.
// --predict turns predict mode on, answers the count of cycles with C, then answers Q questions,
// every third one wrongly, and stops at the question after them.

#include "labinput.h"
#include "sortlab.h"
#include "stepview.h"
#include "testsettings.h"

#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: labpicture OUT.png [options]\n");
        return 2;
    }
    const auto option = [&](const QString &name, const QString &fallback) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    SortMethod method;
    method.merge = option("--merge", "balanced") == "polyphase" ? MergeKind::Polyphase : MergeKind::Balanced;
    method.ways = option("--ways", "2").toInt();
    method.runs = option("--runs", "natural") == "replacement" ? RunKind::Replacement : RunKind::Natural;
    method.memory = option("--memory", "4").toInt();
    SortLab lab;
    lab.resize(option("--width", "1280").toInt(), option("--height", "800").toInt());
    lab.setMethod(method);
    lab.findChild<QSpinBox *>("sbSize")->setValue(option("--size", "20").toInt());
    lab.findChild<QSpinBox *>("sbSeed")->setValue(option("--seed", "1").toInt());
    lab.show();
    if (args.contains("--predict")) lab.findChild<QAction *>("actionPredict")->trigger();
    if (!lab.sortStepByStep(makeInput(Pattern::Seeded, option("--size", "20").toInt(), option("--seed", "1").toUInt()))) return 1;
    auto *view = lab.findChild<StepView *>("stepView");
    if (args.contains("--predict")) {
        view->predictCycles(option("--cycles", "3").toInt());
        const int questions = option("--predict", "0").toInt();
        for (int q = 0; q < questions && view->predictions().questions().size() > static_cast<std::size_t>(q); ++q) {
            const Predictions::Question question = view->predictions().questions()[static_cast<std::size_t>(q)];
            view->goTo(question.ask);
            // Wrong: another file, or the element after the one that moves.
            const bool wrong = q % 3 == 2;
            if (question.kind == Predictions::Kind::File)
                view->predict(wrong ? question.target % method.ways + 1 : question.target, -1);
            else
                view->predict(question.file, question.place + (wrong ? 1 : 0));
        }
        if (view->predictions().questions().size() > static_cast<std::size_t>(questions))
            view->goTo(view->predictions().questions()[static_cast<std::size_t>(questions)].ask);
    }
    const int pass = option("--pass", "0").toInt();
    for (int p = 0; p < pass; ++p) view->nextPass();
    view->goTo(view->position() + option("--step", "0").toULongLong());
    app.processEvents();
    view->goTo(view->position()); // once more, now that every part has its size
    app.processEvents();
    if (!lab.grab().save(args[1])) return 1;
    std::printf("%s: step %zu of %zu\n", qPrintable(args[1]), view->position(), view->positions() - 1);
    return 0;
}
