/*
 * Runs the Sort Lab's window, which turns the chosen input and method into a recorded sort and
 * hands the recording to the step view to play. Sorting runs to its end first, with the engine's
 * callbacks filling the recording; playing afterwards only moves through it. A second tab compares
 * methods, and while it runs the input panel is disabled and closing is put off. Settings are read
 * at the end of construction, once the controls and their connections are in place, and written
 * when the window closes.
 */
#include "sortlab.h"
#include "ui_sortlab.h"

#include "file.h"
#include "labinput.h"
#include "methodshelp.h"
#include "names.h"
#include "pictures.h"
#include "statusmessage.h"

#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <limits>

namespace {

// The patterns' entries that are no made pattern: the person's numbers, and a copy of "tmp".
constexpr int kYourNumbers = -2;
// Both values are negative, which is how patternChanged and makeInput tell these entries from the
// Pattern values kept as data in the same combo box.
constexpr int kCopyOfTmp = -1;

// The reader's reason for a bad token of the typed numbers `typed`, with the token as typed
// where the reader shows its bytes escaped ("\xef\xbc\x91" for a full-width digit): the person
// reads what they typed, up to the reader's 24 characters.
QString withTokenAsTyped(const QString &reason, const QByteArray &typed) {
    // Captures the place, the token and the rest of the sentence. A reason worded in some other
    // way does not match and is returned as it came.
    static const QRegularExpression kBadToken("^the number at byte ([0-9]+) \\(\"(.*)\"\\) (is .+)$");
    const QRegularExpressionMatch match = kBadToken.match(reason);
    if (!match.hasMatch() || !match.captured(2).contains("\\x")) return reason;
    // The reader counts bytes from 1. For "12 " followed by a full-width digit it names byte 4,
    // which is offset 3 here, and the token is the three bytes from there.
    const int offset = match.captured(1).toInt() - 1;
    if (offset < 0 || offset >= typed.size()) return reason;
    int end = offset;
    while (end < typed.size() && !QByteArray(" ,\t\n\r\v\f").contains(typed[end])) ++end;
    const QByteArray bytes = typed.mid(offset, end - offset);
    QString token = QString::fromUtf8(bytes);
    // Invalid bytes decode to replacement characters, so encoding the text again gives different
    // bytes.
    if (token.toUtf8() != bytes) return reason; // not UTF-8: the bytes as the reader shows them
    // The search above stops at ASCII separators only. This one also ends the token at a Unicode
    // space, a full-width comma or an ideographic comma. Truncating shortens the string, which
    // ends the loop as well.
    for (int i = 0; i < token.size(); ++i)
        if (token[i].isSpace() || token[i] == QChar(0xff0c) || token[i] == QChar(0x3001)) token.truncate(i);
    // Half of a surrogate pair does not count as printable by itself, so surrogates are let
    // through; otherwise a character beyond U+FFFF would bring back the escaped form.
    for (const QChar c : token)
        if (!c.isPrint() && !c.isSurrogate()) return reason;
    if (token.size() > 24) token.truncate(24);
    // The three strings go in by one call of arg, so a "%1" typed within the token is not taken
    // for a place to fill.
    return QString("the number at byte %1 (\"%2\") %3").arg(match.captured(1), token, match.captured(3));
}

// A scroll area whose contents take its whole view, or what their layout needs at least. (With
// widgetResizable, a layout whose labels wrap gets its preferred height instead, and would scroll
// where its minimum fits.)
class FittingScrollArea : public QScrollArea {
public:
    // The filter is needed because the area gets no resize event when only the needs of the
    // contents change.
    void setContents(QWidget *contents) {
        setWidget(contents);
        contents->installEventFilter(this);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }
    // A LayoutRequest means the contents' minimum size may have changed, for instance after a
    // label got longer text. The event is passed on in any case.
    bool eventFilter(QObject *object, QEvent *event) override {
        if (object == widget() && event->type() == QEvent::LayoutRequest) fit();
        return QScrollArea::eventFilter(object, event);
    }

private:
    // Takes the larger of view and minimum in each direction: a view of 800 by 500 with a minimum
    // of 900 by 400 gives contents of 900 by 500, which scroll sideways only.
    void fit() {
        if (QWidget *contents = widget()) contents->resize(viewport()->size().expandedTo(contents->minimumSizeHint()));
    }
};

// A theme icon where the desktop has one, the style's own otherwise.
QIcon icon(const char *name, QStyle::StandardPixmap fallback, const QWidget *widget) {
    return QIcon::fromTheme(name, widget->style()->standardIcon(fallback));
}

} // namespace

// The resources live in a static library, which the linker would leave out unless they are asked
// for by name.
static void loadResources() { Q_INIT_RESOURCE(nmsort); }

SortLab::SortLab(QWidget *parent) : QMainWindow(parent), ui(new Ui::SortLab), engine(new File) {
    // Has to come before the window icon below, which is read from these resources.
    loadResources();
    ui->setupUi(this);
    setWindowIcon(QIcon(":/nmsort.svg"));
    ui->splitter->setStretchFactor(1, 1);
    new StatusMessage(ui->statusBar);
    // The engine and the comparison both work in the Lab's own folder, so their files stay apart
    // from those in the folder the program was started in.
    engine->setWorkFolder(workFolder.path().toStdString());
    ui->compareView->setWorkFolder(workFolder.path().toStdString());

    setUpInput();
    setUpPlayer();

    connect(ui->actionExportPng, &QAction::triggered, this, [this] { exportChart(false); });
    connect(ui->actionExportSvg, &QAction::triggered, this, [this] { exportChart(true); });
    connect(ui->actionExportCsv, &QAction::triggered, this, &SortLab::exportTable);
    connect(ui->actionExportStep, &QAction::triggered, this, &SortLab::exportStep);
    connect(ui->actionCopyPicture, &QAction::triggered, this, &SortLab::copyPicture);
    connect(ui->actionClose, &QAction::triggered, this, &QWidget::close);
    connect(ui->actionStepView, &QAction::triggered, this, [this] { ui->views->setCurrentIndex(0); });
    connect(ui->actionCompareView, &QAction::triggered, this, &SortLab::showCompareView);
    connect(ui->actionMethods, &QAction::triggered, this, &SortLab::showMethodsHelp);
    connect(ui->actionAbout, &QAction::triggered, this, &SortLab::showAbout);
    connect(ui->compareView, &CompareView::message, this, &SortLab::showMessage);
    // The second half of a close put off by closeEvent. The timer of 0 lets the code that sent
    // this signal return to the event loop before the window closes.
    connect(ui->compareView, &CompareView::runningChanged, this, [this](bool running) {
        ui->inputPanel->setEnabled(!running);
        ui->actionClose->setEnabled(true);
        if (!running && closeWhenStopped) QTimer::singleShot(0, this, &QWidget::close);
    });
    // Comes after the set-up, so that restored values reach the connected slots: the zoom label
    // shows the stored zoom, and the limit on ways follows the stored merge.
    loadSettings();
    if (!workFolder.isValid()) showMessage(tr("cannot make a folder of the Lab's own: %1").arg(workFolder.errorString()));
}

// Each pattern entry carries its value as data, and the rest of the class goes by that data rather
// than by the entry's place in the list.
void SortLab::setUpInput() {
    ui->cbPattern->addItem(tr("Random (the program's generator)"), static_cast<int>(Pattern::Random));
    ui->cbPattern->addItem(tr("Random from a seed"), static_cast<int>(Pattern::Seeded));
    ui->cbPattern->addItem(tr("Ascending"), static_cast<int>(Pattern::Ascending));
    ui->cbPattern->addItem(tr("Reverse"), static_cast<int>(Pattern::Reverse));
    ui->cbPattern->addItem(tr("Nearly sorted"), static_cast<int>(Pattern::NearlySorted));
    ui->cbPattern->addItem(tr("Few distinct values"), static_cast<int>(Pattern::FewDistinct));
    ui->cbPattern->addItem(tr("Organ pipe"), static_cast<int>(Pattern::OrganPipe));
    ui->cbPattern->addItem(tr("Your numbers"), kYourNumbers);
    ui->cbPattern->addItem(tr("A copy of the current \"tmp\""), kCopyOfTmp);
    // No limit of the line's own: a longer paste cut short would be sorted without a word, its
    // last number perhaps cut in two. The reader stops at the Lab's limit and says so.
    ui->numbersEdit->setMaxLength(std::numeric_limits<int>::max());
    ui->cbPattern->setCurrentIndex(1);
    // The order of these entries counts: methodChanged, chosenMethod and setMethod take index 1
    // for polyphase, and index 1 of the runs for replacement selection.
    ui->cbMerge->addItem(tr("Balanced"));
    ui->cbMerge->addItem(tr("Polyphase"));
    ui->cbRuns->addItem(tr("Natural"));
    ui->cbRuns->addItem(tr("Replacement selection"));
    // The seed is open only to the three patterns listed here, and the size only to made patterns:
    // typed numbers and a copied file bring their own length.
    const auto patternChanged = [this] {
        const int pattern = ui->cbPattern->currentData().toInt();
        ui->sbSeed->setEnabled(pattern == static_cast<int>(Pattern::Seeded) ||
                               pattern == static_cast<int>(Pattern::NearlySorted) ||
                               pattern == static_cast<int>(Pattern::FewDistinct));
        ui->sbSize->setEnabled(pattern >= 0);
    };
    connect(ui->cbPattern, QOverload<int>::of(&QComboBox::currentIndexChanged), this, patternChanged);
    // The index was set before the connection was made, so the first state of the two boxes has to
    // be set by hand.
    patternChanged();
    // Typing numbers chooses them as the input.
    connect(ui->numbersEdit, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from the person's editing and not from setText, so the numbers that
        // loadSettings restores do not change the restored pattern.
        ui->cbPattern->setCurrentIndex(ui->cbPattern->findData(kYourNumbers));
    });
    connect(ui->numbersEdit, &QLineEdit::returnPressed, ui->pbSortSteps, &QAbstractButton::click);
    connect(ui->cbMerge, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SortLab::methodChanged);
    connect(ui->cbRuns, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SortLab::methodChanged);
    methodChanged();
}

// Connects the actions to the step view, which does the playing itself. What flows back are its
// signals, from which the zoom label, the score and the play action's text and icon are kept up to
// date.
void SortLab::setUpPlayer() {
    ui->actionPlay->setIcon(icon("media-playback-start", QStyle::SP_MediaPlay, this));
    ui->actionStepBack->setIcon(icon("media-seek-backward", QStyle::SP_MediaSeekBackward, this));
    ui->actionStepForward->setIcon(icon("media-seek-forward", QStyle::SP_MediaSeekForward, this));
    ui->actionToStart->setIcon(icon("media-skip-backward", QStyle::SP_MediaSkipBackward, this));
    ui->actionToEnd->setIcon(icon("media-skip-forward", QStyle::SP_MediaSkipForward, this));
    StepView *view = ui->stepView;
    connect(ui->actionPlay, &QAction::triggered, view, &StepView::togglePlaying);
    connect(ui->actionStepBack, &QAction::triggered, view, &StepView::stepBack);
    connect(ui->actionStepForward, &QAction::triggered, view, &StepView::stepForward);
    connect(ui->actionToStart, &QAction::triggered, view, &StepView::toStart);
    connect(ui->actionToEnd, &QAction::triggered, view, &StepView::toEnd);
    connect(ui->actionNextPass, &QAction::triggered, view, &StepView::nextPass);
    connect(ui->actionPreviousPass, &QAction::triggered, view, &StepView::previousPass);
    connect(ui->actionNextRun, &QAction::triggered, view, &StepView::nextRun);
    connect(ui->actionPreviousRun, &QAction::triggered, view, &StepView::previousRun);
    connect(ui->actionSlower, &QAction::triggered, view, &StepView::slower);
    connect(ui->actionFaster, &QAction::triggered, view, &StepView::faster);
    // Ctrl+= is there for keyboards where the plus sign needs Shift.
    ui->actionZoomIn->setShortcuts({QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")});
    connect(ui->actionZoomIn, &QAction::triggered, view, &StepView::zoomIn);
    connect(ui->actionZoomOut, &QAction::triggered, view, &StepView::zoomOut);
    connect(ui->actionZoomReset, &QAction::triggered, view, &StepView::zoomReset);
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName("lbZoom");
    ui->statusBar->addPermanentWidget(zoomLabel);
    // The zoom actions depend on two things, the open tab and the limits of the zoom. This handles
    // a change of zoom; the slot for a changed tab, further down, repeats the tests.
    const auto zoomChanged = [this](int percent) {
        zoomLabel->setText(tr("Zoom %1 %").arg(percent));
        ui->actionZoomIn->setEnabled(ui->views->currentIndex() == 0 && percent < StepView::kZoomMax);
        ui->actionZoomOut->setEnabled(ui->views->currentIndex() == 0 && percent > StepView::kZoomMin);
    };
    connect(view, &StepView::zoomChanged, this, zoomChanged);
    // No signal has come yet, so the label gets its first text from this call.
    zoomChanged(view->zoom());
    scoreLabel = new QLabel(this);
    scoreLabel->setObjectName("lbScore");
    ui->statusBar->addPermanentWidget(scoreLabel);
    scoreLabel->setVisible(false);
    connect(view, &StepView::predictionsChanged, this, [this](int right, int asked) {
        scoreLabel->setText(tr("Predictions: %1 of %2 right").arg(right).arg(asked));
    });
    scoreLabel->setText(tr("Predictions: %1 of %2 right").arg(0).arg(0));
    connect(ui->actionPredict, &QAction::toggled, this, [this](bool on) {
        ui->stepView->setPredicting(on);
        scoreLabel->setVisible(on);
        if (on) ui->views->setCurrentIndex(0);
    });
    connect(ui->actionFullScreen, &QAction::toggled, this, [this](bool full) {
        // changeEvent checks the action after the window's state has already changed. The two then
        // agree, and returning here keeps the state from being set a second time.
        if (full == isFullScreen()) return;
        if (full)
            setWindowState(windowState() | Qt::WindowFullScreen);
        else
            setWindowState(windowState() & ~Qt::WindowFullScreen);
    });
    connect(view, &StepView::playingChanged, this, [this](bool playing) {
        ui->actionPlay->setText(playing ? tr("&Pause") : tr("&Play"));
        ui->actionPlay->setIcon(playing ? icon("media-playback-pause", QStyle::SP_MediaPause, this)
                                        : icon("media-playback-start", QStyle::SP_MediaPlay, this));
    });
    // The play keys belong to the step view only.
    connect(ui->views, &QTabWidget::currentChanged, this, [this](int index) {
        // Disabling an action also disables its shortcut, so on the comparison tab these keys are
        // free for the controls there.
        for (QAction *action : {ui->actionPlay, ui->actionStepBack, ui->actionStepForward, ui->actionToStart,
                                ui->actionToEnd, ui->actionNextPass, ui->actionPreviousPass, ui->actionNextRun,
                                ui->actionPreviousRun, ui->actionSlower, ui->actionFaster, ui->actionZoomIn,
                                ui->actionZoomOut, ui->actionZoomReset})
            action->setEnabled(index == 0);
        // The loop has just enabled both zoom actions on the step tab; at the largest or smallest
        // zoom one of them has to be switched off again.
        ui->actionZoomIn->setEnabled(index == 0 && ui->stepView->zoom() < StepView::kZoomMax);
        ui->actionZoomOut->setEnabled(index == 0 && ui->stepView->zoom() > StepView::kZoomMin);
        // Playing stops with a change to either tab, so coming back to the steps does not resume
        // it.
        ui->stepView->setPlaying(false);
    });
}

SortLab::~SortLab() {
    // The views paint from the recording, a member, which goes before QWidget's destructor hides
    // a window still shown; and some platforms paint a window the moment it is hidden.
    hide();
    // Frees the structure of pointers only; the widgets are children of the window and go with it.
    delete ui;
}

void SortLab::showMessage(const QString &text) { ui->statusBar->showMessage(text); }

// Each number is read with the control's present value as its default, so a first start keeps the
// values of the form.
void SortLab::loadSettings() {
    QSettings settings;
    settings.beginGroup("lab");
    // The stored value is a pattern's data, not its index. If no entry carries it, findData gives
    // -1 and the present choice stays.
    if (const int pattern = ui->cbPattern->findData(settingsNumber(settings, "pattern", ui->cbPattern->currentData().toInt())); pattern >= 0)
        ui->cbPattern->setCurrentIndex(pattern);
    ui->sbSize->setValue(settingsNumber(settings, "size", ui->sbSize->value()));
    ui->sbSeed->setValue(settingsNumber(settings, "seed", ui->sbSeed->value()));
    ui->numbersEdit->setText(settings.value("numbers").toString());
    SortMethod method = chosenMethod();
    method.merge = settings.value("merge").toString() == "polyphase" ? MergeKind::Polyphase : MergeKind::Balanced;
    method.ways = settingsNumber(settings, "ways", method.ways);
    method.runs = settings.value("runs").toString() == "replacement" ? RunKind::Replacement : RunKind::Natural;
    method.memory = settingsNumber(settings, "memory", method.memory);
    setMethod(method);
    ui->stepView->setSpeed(settingsNumber(settings, "speed", ui->stepView->speed()));
    ui->stepView->setZoom(settingsNumber(settings, "zoom", ui->stepView->zoom()));
    // The stored geometry may come from a larger screen, so fitting to this one has to follow it.
    restoreGeometry(settings.value("geometry").toByteArray());
    fitToScreen();
}

// Lowers the window's minimum and then its size to 95 percent of the free area where they exceed
// it. On a free area of 1000 by 600 the limits are 950 by 570. A window that is already smaller
// keeps its size.
void SortLab::fitToScreen() {
    // A screen smaller than the Lab's designed size (a small one, or a large scale factor) gets a
    // Lab that fits in its free area, with room for the window's frame, and that can be made
    // smaller still down to that.
    const QScreen *shown = screen();
    if (!shown) return;
    const QSize room = shown->availableGeometry().size() * 0.95;
    // A screen smaller than even the Lab's least designed size: its contents scroll, at the size
    // their layout needs, rather than have their controls drawn over each other.
    const QSize screenSize = shown->availableGeometry().size();
    // Compares with the designed minimum, so it has to come before that minimum is lowered below.
    // The cast keeps contents that already sit in a scroll area from being wrapped again.
    if ((screenSize.width() < minimumWidth() || screenSize.height() < minimumHeight()) &&
        !qobject_cast<QScrollArea *>(centralWidget())) {
        auto *area = new FittingScrollArea;
        area->setObjectName("labArea");
        area->setFrameShape(QFrame::NoFrame);
        // takeCentralWidget hands the contents over without deleting them; simply setting a new
        // central widget would delete the old one.
        area->setContents(takeCentralWidget());
        setCentralWidget(area);
    }
    // The minimum goes first, because resize cannot make a window smaller than its minimum.
    setMinimumSize(minimumSize().boundedTo(room));
    if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
}

// Writes the keys that loadSettings reads, so the two have to change together. The merge and the
// runs are stored as words, and loadSettings takes an unknown word for balanced or natural.
void SortLab::saveSettings() const {
    QSettings settings;
    settings.beginGroup("lab");
    settings.setValue("pattern", ui->cbPattern->currentData());
    settings.setValue("size", ui->sbSize->value());
    settings.setValue("seed", ui->sbSeed->value());
    settings.setValue("numbers", ui->numbersEdit->text());
    const SortMethod method = chosenMethod();
    settings.setValue("merge", method.merge == MergeKind::Polyphase ? "polyphase" : "balanced");
    settings.setValue("ways", method.ways);
    settings.setValue("runs", method.runs == RunKind::Replacement ? "replacement" : "natural");
    settings.setValue("memory", method.memory);
    settings.setValue("speed", ui->stepView->speed());
    settings.setValue("zoom", ui->stepView->zoom());
    settings.setValue("geometry", saveGeometry());
}

// Lowering the maximum also lowers a larger value already in the box: ways above the polyphase
// limit are cut to it and do not come back when balanced is chosen again. Memory counts only for
// replacement selection.
void SortLab::methodChanged() {
    const bool polyphase = ui->cbMerge->currentIndex() == 1;
    ui->sbWays->setMaximum(polyphase ? SortMethod::kMaxPolyphaseWays : SortMethod::kMaxBalancedWays);
    ui->sbMemory->setEnabled(ui->cbRuns->currentIndex() == 1);
}

SortMethod SortLab::chosenMethod() const {
    SortMethod method;
    method.merge = ui->cbMerge->currentIndex() == 1 ? MergeKind::Polyphase : MergeKind::Balanced;
    method.ways = ui->sbWays->value();
    method.runs = ui->cbRuns->currentIndex() == 1 ? RunKind::Replacement : RunKind::Natural;
    method.memory = ui->sbMemory->value();
    return method;
}

// The merge is set before the ways: changing it calls methodChanged, which moves the limit on
// ways. The other way round, a number allowed only for balanced merges would be cut to the
// polyphase limit still in force.
void SortLab::setMethod(const SortMethod &method) {
    ui->cbMerge->setCurrentIndex(method.merge == MergeKind::Polyphase ? 1 : 0);
    ui->sbWays->setValue(method.ways);
    ui->cbRuns->setCurrentIndex(method.runs == RunKind::Replacement ? 1 : 0);
    ui->sbMemory->setValue(method.memory);
}

// Fills elements from the chosen source. On false the reason is already in the status bar, so the
// caller has nothing left to report.
bool SortLab::makeInput(std::vector<std::int32_t> &elements) {
    const int pattern = ui->cbPattern->currentData().toInt();
    if (pattern >= 0) {
        // The leading colons call the free function of this name; without them the name would mean
        // this method.
        elements = ::makeInput(static_cast<Pattern>(pattern), ui->sbSize->value(),
                               static_cast<unsigned>(ui->sbSeed->value()));
        return true;
    }
    if (pattern == kYourNumbers) {
        // Read as a data file is read, by the engine's reader: a bad token is named with its place.
        const Status status = parseNumbers(ui->numbersEdit->text().toStdString(), elements, kLabMaxElements);
        if (!status.isOk()) {
            const QString reason = QString::fromStdString(status.reason().empty() ? status.message() : status.reason());
            // The reader got the text through toStdString, which is UTF-8 too, so the byte place
            // in its reason fits the bytes passed here.
            showMessage(tr("Your numbers: %1").arg(withTokenAsTyped(reason, ui->numbersEdit->text().toUtf8())));
            return false;
        }
        // Text without a number in it may be read without an error, so an empty result is turned
        // away separately.
        if (elements.empty()) {
            showMessage(tr("Your numbers: type or paste the numbers to sort, separated by spaces, commas or new lines."));
            return false;
        }
        return true;
    }
    // The person's "tmp", in the folder the program works in, read and copied as it is.
    const Status status = readElements(kDataName, elements, kLabMaxElements);
    if (!status.isOk()) showMessage(QString::fromStdString(status.message()));
    return status.isOk();
}

void SortLab::on_pbSortSteps_clicked() {
    std::vector<std::int32_t> elements;
    if (makeInput(elements)) sortStepByStep(elements);
}

// Writes the elements to the engine's data file, sorts that file and records the sort on the way.
// Returns false, with the recording not shown, if a comparison is running, the file cannot be
// written or the sort fails.
bool SortLab::sortStepByStep(const std::vector<std::int32_t> &elements) {
    if (ui->compareView->isRunning()) return false;
    const SortMethod method = chosenMethod();
    const std::string data = engine->dataFileName();
    Status status = writeElements(data, elements);
    if (status.isOk()) {
        // The recording has to know the elements and the method before the first callback, and
        // begin is also what settles whether this sort is followed step by step.
        steps.begin(elements, method, data);
        SortControl control;
        // The step callback is set only for a sort followed step by step; passes are recorded in
        // both cases. The callbacks run inside newSort below.
        if (steps.stepByStep()) control.step = [this](const SortStep &step) { steps.addStep(step); };
        control.passDone = [this](const PassEvent &event) { steps.addPass(event); };
        engine->setControl(control);
        engine->setMethod(method);
        engine->setName(data);
        status = engine->newSort();
        // Takes the callbacks away again, after a failed sort as well, so that a later use of the
        // engine adds nothing to this recording.
        engine->setControl(SortControl());
        steps.finish();
    }
    if (!status.isOk()) {
        showMessage(QString::fromStdString(status.message()));
        return false;
    }
    ui->views->setCurrentIndex(0);
    ui->stepView->showRecording(&steps);
    // A new sort starts at the zoom that fills the view.
    ui->stepView->fitToView();
    // The keys step the sort from here on, wherever the focus was; nothing of the result is told
    // before the steps get there.
    ui->stepView->focusPicture();
    // Position 0 is the state before anything happened, so there is one position more than there
    // are steps or passes: 11 positions mean 10 steps.
    const std::size_t count = steps.positions() - 1;
    showMessage(tr("Ready to play the sort of %1 with %2: %3, %4.")
                    .arg(elements.size() == 1 ? tr("1 element") : tr("%1 elements").arg(elements.size()))
                    .arg(QString::fromStdString(method.describe()))
                    .arg(steps.stepByStep() ? (count == 1 ? tr("1 step") : tr("%1 steps").arg(count))
                                            : (count == 1 ? tr("1 pass") : tr("%1 passes").arg(count)))
                    .arg(tr("Play (Space) or Step Forward (Right)")));
    return true;
}

// Goes to the first start of a pass whose cycle is the one asked for or a later one. If there is
// none, the step tab is opened but its position stays.
void SortLab::showCycle(std::int64_t cycle) {
    ui->views->setCurrentIndex(0);
    // The first pass of that cycle (or phase): a distribution's or a merge's start.
    for (const std::size_t position : steps.passStarts()) {
        // A position counts what has been done so far, so the pass that leads to position 1 is
        // entry 0 of passes. This relies on passStarts giving no position 0.
        const std::int64_t at = steps.stepByStep() ? steps.stepBefore(position).cycle : steps.passes()[position - 1].cycle;
        if (at >= cycle) {
            ui->stepView->goTo(position);
            return;
        }
    }
}

void SortLab::showCompareView() { ui->views->setCurrentIndex(1); }

// Cancelling the dialog gives an empty path, and nothing is written or reported. A failed export
// shows the text that the comparison view left in error.
void SortLab::exportChart(bool svg) {
    showCompareView();
    const QString path = QFileDialog::getSaveFileName(this, svg ? tr("Export Chart as SVG") : tr("Export Chart as PNG"),
                                                      svg ? "chart.svg" : "chart.png",
                                                      svg ? tr("SVG images (*.svg)") : tr("PNG images (*.png)"));
    if (path.isEmpty()) return;
    QString error;
    const bool saved = svg ? ui->compareView->exportSvg(path, &error) : ui->compareView->exportPng(path, &error);
    showMessage(saved ? tr("Saved the chart in \"%1\"").arg(path) : error);
}

void SortLab::exportTable() {
    showCompareView();
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Export Table as CSV"), "methods.csv", tr("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    QString error;
    const bool saved = ui->compareView->exportCsv(path, &error);
    showMessage(saved ? tr("Saved the table in \"%1\"").arg(path) : error);
}

// Opens the step tab before grabbing, so the picture shows the view as laid out on the screen.
QImage SortLab::stepPicture() {
    ui->views->setCurrentIndex(0);
    return ui->stepView->grab().toImage();
}

// The suffix decides the format: "svg" in capitals or small letters gives SVG, anything else PNG.
// The picture is built in memory first, so one that cannot be drawn or encoded never touches the
// file at path. The error pointer may be null.
bool SortLab::exportStepPicture(const QString &path, QString *error) {
    ui->views->setCurrentIndex(0);
    QByteArray bytes;
    if (QFileInfo(path).suffix().compare("svg", Qt::CaseInsensitive) == 0) {
        // Names QWidget's render, which paints the view and its child widgets onto the given
        // painter.
        const auto paint = [this](QPainter &painter) { ui->stepView->QWidget::render(&painter); };
        if (!drawSvg(ui->stepView->size(), tr("Sort Lab: %1").arg(ui->stepView->explanation()), paint, bytes)) {
            if (error) *error = tr("cannot write \"%1\": the step view cannot be drawn as SVG").arg(path);
            return false;
        }
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!stepPicture().save(&buffer, "PNG")) {
            if (error) *error = tr("cannot write \"%1\": the picture cannot be encoded as PNG").arg(path);
            return false;
        }
    }
    return saveBytes(path, bytes, error);
}

void SortLab::exportStep() {
    ui->views->setCurrentIndex(0);
    // The dialog runs an event loop in which playing would go on, and the picture would then show
    // a later step than the one chosen.
    ui->stepView->setPlaying(false);
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, tr("Export Step as Picture"), "step.png",
                                                tr("PNG images (*.png);;SVG images (*.svg)"), &filter);
    if (path.isEmpty()) return;
    // A name without a suffix takes the one of the kind chosen.
    if (QFileInfo(path).suffix().isEmpty()) path += filter.contains("*.svg") ? ".svg" : ".png";
    QString error;
    showMessage(exportStepPicture(path, &error) ? tr("Saved the step as a picture in \"%1\"").arg(path) : error);
}

void SortLab::copyPicture() {
    QGuiApplication::clipboard()->setImage(stepPicture());
    showMessage(tr("The step view is on the clipboard as a picture."));
}

void SortLab::showMethodsHelp() {
    // On the heap: the Lab may be closed, and deleted with its children, while the dialog runs
    // its own event loop.
    QPointer<MethodsHelp> help = new MethodsHelp(this);
    help->exec();
    // If the dialog was deleted along with the Lab, the QPointer is null by now and deleting it
    // does nothing.
    delete help;
}

void SortLab::showAbout() {
    QMessageBox::about(this, tr("About Sort Lab"),
                       tr("<h3>nmsort %1: Sort Lab</h3>"
                          "<p>Shows external merge sorts step by step on real files, and measures them: the two-way "
                          "natural merge, balanced merges of up to 16 ways, polyphase merges, and replacement "
                          "selection for the first runs.</p>"
                          "<p>nmsort is free software under the GNU General Public License, version 3 or (at your "
                          "option) any later version. It comes with no warranty.</p>")
                           .arg(NMSORT_VERSION));
}

void SortLab::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // Full screen left by the window manager's own means: the action follows.
    if (event->type() == QEvent::WindowStateChange) ui->actionFullScreen->setChecked(isFullScreen());
}

// With no comparison running, saves the settings and closes. Otherwise this close is refused: the
// comparison is told to stop, and when it reports that it has, the slot set in the constructor
// closes the window again, which then takes the first branch.
void SortLab::closeEvent(QCloseEvent *event) {
    if (!ui->compareView->isRunning()) {
        ui->stepView->setPlaying(false);
        saveSettings();
        event->accept();
        return;
    }
    // The comparison runs inside this event's dispatch: stop it, and close once it has returned.
    ui->compareView->stop();
    closeWhenStopped = true;
    event->ignore();
}
