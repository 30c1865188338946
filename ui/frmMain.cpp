#include "frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "KeyPreview.h"
#include "Look.h"
#include "Program.h"
#include "Splash.h"
#include "ValueCheckBox.h"
#include "arguments/SourceArguments.h"
#include "frmTrawl.h"
#include "registry/Platform.h"

namespace tolmark::ui {

namespace {

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& title, int x, int y, int w,
                     int h) {
    auto* frame = new QGroupBox(title, parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFont(fixedsysFont(9));
    placeTwips(frame, x, y, w, h);
    return frame;
}

// Controls inside a frame keep the form's default font, not the frame's.
ValueCheckBox* makeCheck(QWidget* parent, const char* name, const QString& text, int x, int y,
                         int w, int h, int value) {
    auto* box = new ValueCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(defaultFont());
    placeTwips(box, x, y, w, h);
    box->setValue(value);
    return box;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                        int h, const QFont& font) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(font);
    button->setAutoDefault(false);
    placeTwips(button, x, y, w, h);
    return button;
}

QRadioButton* makeOption(QWidget* parent, const char* name, const QString& text, int x, int y,
                         int w, int h) {
    auto* option = new QRadioButton(text, parent);
    option->setObjectName(QString::fromLatin1(name));
    option->setFont(defaultFont());
    placeTwips(option, x, y, w, h);
    return option;
}

// A note written for the end of a command-line message, as a sentence of its own.
QString asSentence(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        if (!text.endsWith(QLatin1Char('.'))) {
            text.append(QLatin1Char('.'));
        }
    }
    return text;
}

bool onlySpaces(const QString& text) {
    for (const QChar c : text) {
        if (c != QLatin1Char(' ')) {
            return false;
        }
    }
    return true;
}

} // namespace

frmMain::frmMain(registry::Registry& registry, settings::SettingsStore& store,
                 engine::Session& session, QWidget* parent)
    : QWidget(parent, fixedFormFlags()), m_registry(&registry), m_store(store), m_session(session) {
    buildControls();
    setAcceptDrops(true);
    m_keyPreview = new KeyPreview(this, [this](QKeyEvent* event) {
        if (!isEnterKey(event)) {
            return false;
        }
        cmdScan->click();
        return true;
    });
}

frmMain::~frmMain() = default;

void frmMain::buildControls() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(DesignedTitle));
    setFont(defaultFont());
    setFixedSize(twips(8010), twips(3510));
    setStyleSheet(compactBoxesStyle());

    Frame1 = makeFrame(this, "Frame1", QStringLiteral("Section: "), 120, 120, 2955, 2595);
    chkHkey_classes_root = makeCheck(Frame1, "chkHkey_classes_root",
                                     QStringLiteral("HKEY_CLASSES_ROOT"), 360, 300, 2535, 255, 1);
    chkHkey_current_user = makeCheck(Frame1, "chkHkey_current_user",
                                     QStringLiteral("HKEY_CURRENT_USER"), 360, 600, 2535, 255, 1);
    chkHkey_local_machine = makeCheck(Frame1, "chkHkey_local_machine",
                                      QStringLiteral("HKEY_LOCAL_MACHINE"), 360, 900, 2535, 255, 1);
    chkHkey_users =
        makeCheck(Frame1, "chkHkey_users", QStringLiteral("HKEY_USERS"), 360, 1200, 2535, 255, 1);
    chkHkey_current_config =
        makeCheck(Frame1, "chkHkey_current_config", QStringLiteral("HKEY_CURRENT_CONFIG"), 360,
                  1500, 2535, 255, 1);
    chkHkey_dyn_data = makeCheck(Frame1, "chkHkey_dyn_data", QStringLiteral("HKEY_DYN_DATA"), 360,
                                 1800, 2535, 255, 1);
    cmdClear = makeButton(Frame1, "cmdClear", QStringLiteral("Clear"), 180, 2160, 1095, 315,
                          defaultFont());
    cmdAll =
        makeButton(Frame1, "cmdAll", QStringLiteral("All"), 1680, 2160, 1095, 315, defaultFont());
    connect(cmdClear, &QPushButton::clicked, this, &frmMain::cmdClear_Click);
    connect(cmdAll, &QPushButton::clicked, this, &frmMain::cmdAll_Click);

    Frame3 = makeFrame(this, "Frame3", QStringLiteral("Mode: "), 3180, 120, 1995, 1095);
    optFind_first =
        makeOption(Frame3, "optFind_first", QStringLiteral("Auto-Stop"), 300, 360, 1335, 255);
    optFind_all =
        makeOption(Frame3, "optFind_all", QStringLiteral("Continuous"), 300, 660, 1335, 255);
    optFind_all->setChecked(true);
    // Tab visits the selected mode only, as in a group of option buttons; the arrow keys
    // move between them.
    for (QRadioButton* option : {optFind_first, optFind_all}) {
        connect(option, &QRadioButton::toggled, this, [option](bool checked) {
            option->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
    }
    optFind_first->setFocusPolicy(Qt::ClickFocus);

    Frame2 = makeFrame(this, "Frame2", QStringLiteral("Search:"), 3180, 1320, 1995, 1395);
    chkKey_names =
        makeCheck(Frame2, "chkKey_names", QStringLiteral("Key Names"), 300, 360, 1515, 255, 1);
    chkValue_names =
        makeCheck(Frame2, "chkValue_names", QStringLiteral("Value Names"), 300, 660, 1515, 255, 1);
    chkValue_data =
        makeCheck(Frame2, "chkValue_data", QStringLiteral("Value Data"), 300, 960, 1395, 255, 1);

    Frame4 = makeFrame(this, "Frame4", QStringLiteral("Options: "), 5280, 120, 2472, 1212);
    chkFind_whole_word_only =
        makeCheck(Frame4, "chkFind_whole_word_only", QStringLiteral("Find whole word only"), 300,
                  300, 1935, 255, 0);
    chkMatch_case =
        makeCheck(Frame4, "chkMatch_case", QStringLiteral("Match Case"), 300, 540, 1935, 255, 0);
    chkMinimize = makeCheck(Frame4, "chkMinimize", QStringLiteral("Minimize While Zariraza"), 300,
                            780, 1992, 252, 0);

    cmdScan = makeButton(this, "cmdScan", QStringLiteral("BEGIN SCAN"), 5400, 1500, 2355, 495,
                         fixedsysFont(9));
    cmdExit =
        makeButton(this, "cmdExit", QStringLiteral("EXIT"), 5400, 2160, 2355, 495, fixedsysFont(9));
    connect(cmdScan, &QPushButton::clicked, this, &frmMain::cmdScan_Click);
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);

    Label1 = new QLabel(QStringLiteral("Search for =>"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(fixedsysFont(9));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    placeTwips(Label1, 120, 2880, 1635, 255);

    cboSearch_for = new QComboBox(this);
    cboSearch_for->setObjectName(QStringLiteral("cboSearch_for"));
    cboSearch_for->setEditable(true);
    cboSearch_for->setInsertPolicy(QComboBox::NoInsert);
    // No completion: a prefix of a history item is searched as typed, not as the item.
    cboSearch_for->setCompleter(nullptr);
    cboSearch_for->setMaxVisibleItems(settings::HistorySize);
    cboSearch_for->setFont(fixedsysFont(9));
    cboSearch_for->lineEdit()->setFont(fixedsysFont(9));
    placeTwips(cboSearch_for, 1920, 2880, 5775, 345);
    // A chosen item's text, like the text the field holds when the focus moves in, is
    // selected, so that typing replaces it instead of appending to it.
    connect(cboSearch_for, &QComboBox::activated, this, [this] { selectSearchText(); });
    cboSearch_for->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // A coarse timer may fire up to 5% early; the splash stays its full three seconds.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &frmMain::tickTimer1);
    fitCaptions(this);
}

bool frmMain::load(int platformId) {
    m_splash = std::make_unique<splash>();
    m_splash->load();
    m_splash->show();
    m_splash->repaint();

    setWindowTitle(mainWindowTitle());
    const settings::StoredSettings stored = settings::getDefaults(m_store);
    showHistory(stored.history);
    setOptions(stored.options);

    if (platformId == registry::PlatformWin32NT || platformId == registry::PlatformWin32Windows) {
        // The two roots the platform family may lack; which it lacks is the engine's rule,
        // which tolmark-find's --all-roots follows too.
        using engine::Root;
        const std::pair<Root, ValueCheckBox*> familyRoots[] = {
            {Root::CurrentConfig, chkHkey_current_config}, {Root::DynData, chkHkey_dyn_data}};
        for (const auto& [root, box] : familyRoots) {
            if (engine::rootCheckable(root, platformId)) {
                box->setEnabled(true);
            } else {
                box->setValue(settings::Grayed);
                box->setEnabled(false);
            }
        }
    } else {
        m_splash.reset(); // so the message cannot end up behind it
        showMessageBox(nullptr,
                       QStringLiteral("This program is intended only for use with 32-bit Windows "
                                      "versions."),
                       programTitle());
        return false;
    }

    if (!isMinimized() && !isMaximized()) {
        centreOnScreen(this);
    }
    hide();
    Timer1->setInterval(3000);
    Timer1->start();
    return true;
}

void frmMain::tickTimer1() {
    Timer1->stop();
    if (m_splash) {
        m_splash->close();
        m_splash.reset();
    }
    setArrowCursor();
    show();
    activateWindow();
    focusSearchBox();
    showRegistryNotice();
}

void frmMain::setRegistryInfo(const registry::OpenedRegistry& opened) {
    setToolTip(plainToolTip(QStringLiteral("Searching ") + fromUtf8(opened.description)));
    const bool sampleByDefault =
        opened.chosenByDefault &&
        std::find(opened.untimedSources.begin(), opened.untimedSources.end(),
                  "the sample registry") != opened.untimedSources.end();
    m_registryDetails.clear();
    QStringList notes;
    QStringList warnings;
    for (const registry::Notice& notice : opened.notices) {
        (notice.kind == registry::Notice::Kind::Note ? notes : warnings)
            .append(fromUtf8(notice.message));
    }
    if (warnings.isEmpty() && !sampleByDefault) {
        m_registryNotice.clear();
        return;
    }
    // A short summary; what may run to many lines (the sources of a big mount, a line
    // per warning) is in the details, which scroll.
    const QString searching =
        QStringLiteral("Searching ") + fromUtf8(opened.description) + QLatin1Char('.');
    QStringList details = {searching};
    for (const QString& note : notes) {
        details.append(asSentence(note));
    }
    QStringList summary = details;
    constexpr qsizetype LongLine = 200; // characters
    constexpr qsizetype ManyNotes = 3;
    if (searching.size() > LongLine || notes.size() > ManyNotes) {
        summary = {QStringLiteral("Searching the sources listed under Show Details...")};
    }
    if (!warnings.isEmpty()) {
        details.append(QString());
        details.append(QStringLiteral("Warnings:"));
        details.append(warnings);
        summary.append(QString());
        summary.append(warnings.size() == 1
                           ? QStringLiteral("1 warning about the sources")
                           : QStringLiteral("%1 warnings about the sources").arg(warnings.size()));
        summary.last() += QStringLiteral(": Show Details... lists them, to read or copy.");
    }
    m_registryNotice = summary.join(QLatin1Char('\n'));
    if (summary != details) {
        m_registryDetails = details.join(QLatin1Char('\n'));
    }
    // Before the splash has gone the notice waits for the window; later it is shown now.
    if (isVisible()) {
        showRegistryNotice();
    }
}

void frmMain::showRegistryNotice() {
    if (m_registryNotice.isEmpty()) {
        return;
    }
    const QString notice = m_registryNotice;
    const QString details = m_registryDetails;
    m_registryNotice.clear();
    m_registryDetails.clear();
    showMessageBox(this, notice, programTitle(), QMessageBox::Information, details);
}

bool frmMain::openDropped(const QStringList& paths) {
    arguments::SourceArguments named;
    named.options.deleted = m_deletedRecords;
    for (const QString& path : paths) {
        arguments::addSource(named, toUtf8(path));
    }
    std::string problem;
    auto opened = std::make_unique<registry::OpenedRegistry>();
    if (!arguments::checkSourceArguments(named, &problem) ||
        !arguments::openSourceArguments(named, *opened, &problem)) {
        showMessageBox(this, fromUtf8(problem), programTitle(), QMessageBox::Warning);
        return false;
    }
    // The scan window is modal, so no scan holds the registry being replaced.
    m_registry = opened->registry.get();
    // A dropped registry was named by the user: no editor may run inside it.
    m_editor = registryEditorAccess(*opened, {});
    m_dropped = std::move(opened);
    setRegistryInfo(*m_dropped);
    return true;
}

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        event->acceptProposedAction();
    }
}

void frmMain::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    openDropped(paths);
}

void frmMain::focusSearchBox() {
    cboSearch_for->setFocus();
    selectSearchText();
}

void frmMain::selectSearchText() {
    cboSearch_for->lineEdit()->selectAll();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // A click places the cursor where it lands; every other way in selects the text.
    if (watched == cboSearch_for && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
        selectSearchText();
    }
    return QWidget::eventFilter(watched, event);
}

std::array<ValueCheckBox*, 6> frmMain::rootBoxesInButtonOrder() const {
    return {chkHkey_classes_root, chkHkey_current_config, chkHkey_current_user,
            chkHkey_dyn_data,     chkHkey_local_machine,  chkHkey_users};
}

void frmMain::cmdAll_Click() {
    for (ValueCheckBox* box : rootBoxesInButtonOrder()) {
        if (box->value() == settings::Unchecked) {
            box->setValue(settings::Checked);
        }
    }
}

void frmMain::cmdClear_Click() {
    for (ValueCheckBox* box : rootBoxesInButtonOrder()) {
        if (box->value() == settings::Checked) {
            box->setValue(settings::Unchecked);
        }
    }
}

void frmMain::cmdScan_Click() {
    bool anyRoot = false;
    for (const ValueCheckBox* box : rootBoxesInButtonOrder()) {
        anyRoot = anyRoot || box->value() == settings::Checked;
    }
    if (!anyRoot) {
        beep();
        showMessageBox(this, QStringLiteral("Please select one or more registry sections to scan"),
                       QStringLiteral("Scan which sections ?"), QMessageBox::Question);
        focusSearchBox();
        return;
    }
    const QString text = cboSearch_for->currentText();
    if (onlySpaces(text)) {
        beep();
        showMessageBox(this, QStringLiteral("Please enter text to search for."),
                       QStringLiteral("Search for what ?"), QMessageBox::Question);
        focusSearchBox();
        return;
    }
    m_searchText = text;

    int known = -1;
    for (int i = 0; i < std::min(settings::HistorySize, cboSearch_for->count()); ++i) {
        if (cboSearch_for->itemText(i) == m_searchText) {
            known = i;
            break;
        }
    }
    if (known >= 0) {
        cboSearch_for->setCurrentIndex(known);
        selectSearchText();
    } else {
        showHistory(settings::pushSearchHistory(m_store, toUtf8(m_searchText)));
    }

    hide();
    {
        frmTrawl trawl(*m_registry, m_session, m_searchText, searchOptions(),
                       optFind_first->isChecked(), chkMinimize->value() == settings::Checked);
        trawl.setRegistryEditor(m_editor);
        trawl.setDeletedRecords(m_deletedRecords);
        trawl.setSettingsStore(&m_store);
        trawl.setToolTip(toolTip()); // which registry is searched
        if (trawl.load()) {
            if (m_scanWindowHook) {
                m_scanWindowHook(trawl);
            }
            trawl.exec();
        }
    }
    show();
    activateWindow();
}

void frmMain::showHistory(const settings::SearchHistory& history) {
    // A slot not yet filled holds a single space in the store; shown, it would be a
    // blank row of the list and a space that a click into the field keeps in front of
    // the typed text. It is neither: an empty field, no row.
    cboSearch_for->clear();
    int selected = -1;
    for (std::size_t i = 0; i < history.items.size(); ++i) {
        const QString item = fromUtf8(history.items[i]);
        if (onlySpaces(item)) {
            continue;
        }
        if (static_cast<int>(i) == history.selected) {
            selected = cboSearch_for->count();
        }
        cboSearch_for->addItem(item);
    }
    cboSearch_for->setCurrentIndex(selected);
    cboSearch_for->setEditText(selected >= 0 ? cboSearch_for->itemText(selected) : QString());
    selectSearchText();
}

settings::MainOptions frmMain::options() const {
    settings::MainOptions o;
    o.chkMinimize = chkMinimize->value();
    o.chkMatch_case = chkMatch_case->value();
    o.chkFind_whole_word_only = chkFind_whole_word_only->value();
    o.chkValue_data = chkValue_data->value();
    o.chkValue_names = chkValue_names->value();
    o.chkKey_names = chkKey_names->value();
    o.optFind_first = optFind_first->isChecked();
    o.optFind_all = optFind_all->isChecked();
    o.hkey_users = chkHkey_users->value();
    o.hkey_local_machine = chkHkey_local_machine->value();
    o.hkey_dyn_data = chkHkey_dyn_data->value();
    o.hkey_current_user = chkHkey_current_user->value();
    o.hkey_classes_root = chkHkey_classes_root->value();
    o.hkey_current_config = chkHkey_current_config->value();
    return o;
}

void frmMain::setOptions(const settings::MainOptions& o) {
    chkMinimize->setValue(o.chkMinimize);
    chkMatch_case->setValue(o.chkMatch_case);
    chkFind_whole_word_only->setValue(o.chkFind_whole_word_only);
    chkValue_data->setValue(o.chkValue_data);
    chkValue_names->setValue(o.chkValue_names);
    chkKey_names->setValue(o.chkKey_names);
    // The mode buttons may both be clear, which an exclusive pair cannot show directly.
    for (QRadioButton* option : {optFind_first, optFind_all}) {
        option->setAutoExclusive(false);
    }
    optFind_first->setChecked(o.optFind_first);
    optFind_all->setChecked(o.optFind_all && !o.optFind_first);
    for (QRadioButton* option : {optFind_first, optFind_all}) {
        option->setAutoExclusive(true);
    }
    chkHkey_users->setValue(o.hkey_users);
    chkHkey_local_machine->setValue(o.hkey_local_machine);
    chkHkey_dyn_data->setValue(o.hkey_dyn_data);
    chkHkey_current_user->setValue(o.hkey_current_user);
    chkHkey_classes_root->setValue(o.hkey_classes_root);
    chkHkey_current_config->setValue(o.hkey_current_config);
}

engine::SearchOptions frmMain::searchOptions() const {
    using engine::Root;
    engine::SearchOptions search;
    const auto selected = [](const ValueCheckBox* box) {
        return box->value() == settings::Checked;
    };
    search.roots[static_cast<int>(Root::ClassesRoot)] = selected(chkHkey_classes_root);
    search.roots[static_cast<int>(Root::Users)] = selected(chkHkey_users);
    search.roots[static_cast<int>(Root::LocalMachine)] = selected(chkHkey_local_machine);
    search.roots[static_cast<int>(Root::DynData)] = selected(chkHkey_dyn_data);
    search.roots[static_cast<int>(Root::CurrentUser)] = selected(chkHkey_current_user);
    search.roots[static_cast<int>(Root::CurrentConfig)] = selected(chkHkey_current_config);
    search.matchCase = selected(chkMatch_case);
    search.wholeWordOnly = selected(chkFind_whole_word_only);
    search.keyNames = selected(chkKey_names);
    search.valueNames = selected(chkValue_names);
    search.valueData = selected(chkValue_data);
    return search;
}

void frmMain::closeEvent(QCloseEvent* event) {
    settings::saveDefaults(m_store, options());
    if (m_splash) {
        m_splash->close();
        m_splash.reset();
    }
    event->accept();
}

void frmMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        focusSearchBox();
    }
}

} // namespace tolmark::ui
