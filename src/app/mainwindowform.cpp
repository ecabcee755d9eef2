/*
 * Builds the main window's widgets, menu and texts, and carries the window's place from one run to
 * the next through the application settings. setupUi() creates the objects under fixed names, has
 * retranslateUi() fill in the texts, and last connects the window's slots by those names.
 * persistGeometry() works on a finished window: it writes the place, or reads it back and passes
 * it through fittedGeometry(), which moves and shrinks the rectangle until it lies within one of
 * the screens that screenAreas() lists.
 */
#include "app/mainwindowform.h"

#include "resources/resources.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QVector>

#include <algorithm>

namespace {

// Looks the text up in the "MainWindow" context; where no translation is installed, Qt hands back
// the text itself. The -1 says that the text has no plural forms.
QString translated(const char* text)
{
    return QCoreApplication::translate("MainWindow", text, nullptr, -1);
}

// The key text goes through translation as well, so a translation can change a shortcut along with
// its label.
QKeySequence shortcut(const char* text)
{
    return QKeySequence(translated(text), QKeySequence::NativeText);
}

// The window owns the action. The object name must match the middle part of an on_<name>_triggered
// slot, or connectSlotsByName() leaves the action without effect.
QAction* makeAction(QMainWindow* window, const char* objectName)
{
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

// Places the button in row 0 of the grid. The parent given here owns it, and its name is what
// connects it to its on_<name>_clicked slot.
QPushButton* makeButton(QWidget* parent, const char* objectName, QGridLayout* layout, int column)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    layout->addWidget(button, 0, column, 1, 1);
    return button;
}

// The rectangle that stands for "no geometry stored".
const QRect noStoredGeometry(-9999, -9999, 9999, 9999);

// The primary screen comes first because fittedGeometry() falls back to the first area when a
// rectangle touches none of them. The areas leave out task bars and the like. Without any screen
// the list is empty, and fittedGeometry() then returns a null rectangle.
QVector<QRect> screenAreas()
{
    QVector<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (screen != primary)
            areas.append(screen->availableGeometry());
    }
    return areas;
}

// The shared area in pixels, 0 when the rectangles don't meet. One side is widened before
// multiplying, so the product is computed in 64 bits.
qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

} // namespace

// Picks the area that shares the most pixels with the stored rectangle, cuts the size down to it,
// then shifts the position inside. With one area of 1920x1080 at (0, 0), a stored 800x600 at
// (1900, 100) overlaps by 20x600 = 12,000 pixels and comes back as 800x600 at (1120, 100). A null
// result means that there is nothing usable to apply.
QRect fittedGeometry(const QRect& stored, const QVector<QRect>& availableAreas)
{
    // Stored settings may hold anything: widths and sides are taken in 64
    // bits, so that no corner of a foreign rectangle overflows.
    const qint64 left = stored.left();
    const qint64 top = stored.top();
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. An inverted or empty
    // rectangle gives 0 or less and is turned down below.
    const qint64 width = qint64(stored.right()) - left + 1;
    const qint64 height = qint64(stored.bottom()) - top + 1;
    if (width <= 0 || height <= 0 || availableAreas.isEmpty())
        return QRect();
    QRect screen = availableAreas.first();
    qint64 most = 0;
    for (const QRect& area : availableAreas) {
        const qint64 part = overlap(stored, area);
        // Strictly greater: on a tie the earlier area wins, and with no overlap at all the first
        // one stays chosen.
        if (part > most) {
            most = part;
            screen = area;
        }
    }
    if (screen.isEmpty())
        return QRect();
    const qint64 fittedWidth = std::min<qint64>(width, screen.width());
    const qint64 fittedHeight = std::min<qint64>(height, screen.height());
    // The size was cut to the screen first, so the upper bound can't fall below the lower one,
    // which std::clamp requires.
    const qint64 x = std::clamp<qint64>(left, screen.left(), screen.left() + screen.width() - fittedWidth);
    const qint64 y = std::clamp<qint64>(top, screen.top(), screen.top() + screen.height() - fittedHeight);
    return QRect(int(x), int(y), int(fittedWidth), int(fittedHeight));
}

// Has to run before anything uses the form's members, as it creates them. The widgets belong to
// the window through their parents.
void MainWindowForm::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(800, 600);
    window->setMinimumSize(QSize(400, 300));

    registerResources();
    QIcon icon;
    icon.addFile(QString::fromLatin1(windowIconPath), QSize(), QIcon::Normal, QIcon::Off);
    window->setWindowIcon(icon);

    actionAddFiles = makeAction(window, "actionAddFiles");
    actionAddDirectory = makeAction(window, "actionAddDirectory");
    actionQuit = makeAction(window, "actionQuit");
    actionRemoveSelected = makeAction(window, "actionRemoveSelected");
    actionRemoveAll = makeAction(window, "actionRemoveAll");
    actionCancelProcessing = makeAction(window, "actionCancelProcessing");
    actionSaveMap = makeAction(window, "actionSaveMap");
    actionOpenVideoFile = makeAction(window, "actionOpenVideoFile");
    actionSaveAllMaps = makeAction(window, "actionSaveAllMaps");

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    gridLayout_2 = new QGridLayout(centralwidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // The stretching column 2 keeps the two add buttons at the left edge and the cancel and save
    // buttons at the right.
    buttonRowSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(buttonRowSpacer, 0, 2, 1, 1);

    pushButtonSaveAllMap = makeButton(centralwidget, "pushButtonSaveAllMap", gridLayout, 4);
    pushButtonAddFiles = makeButton(centralwidget, "pushButtonAddFiles", gridLayout, 0);
    pushButtonCancel = makeButton(centralwidget, "pushButtonCancel", gridLayout, 3);
    pushButtonAddDirectory = makeButton(centralwidget, "pushButtonAddDirectory", gridLayout, 1);

    verticalLayout->addLayout(gridLayout);

    mainList = new QListWidget(centralwidget);
    mainList->setObjectName(QStringLiteral("mainList"));
    mainList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mainList->setIconSize(QSize(800, 600));
    mainList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mainList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    mainList->setMovement(QListView::Static);
    // Icon mode would by default flow left to right, wrap and let entries be dragged about, so
    // flow, wrapping and movement are set explicitly. MainWindow::prepareIconsBesideView()
    // searches the rows by halving and relies on this single top-to-bottom column.
    mainList->setFlow(QListView::TopToBottom);
    mainList->setProperty("isWrapping", QVariant(false));
    mainList->setSpacing(16);
    mainList->setViewMode(QListView::IconMode);
    // Lets the view take one entry's size for all, which holds only while the entries do have
    // equal sizes.
    mainList->setUniformItemSizes(true);
    verticalLayout->addWidget(mainList);

    gridLayout_2->addLayout(verticalLayout, 0, 0, 1, 1);
    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 800, 27));
    menu_File = new QMenu(menubar);
    menu_File->setObjectName(QStringLiteral("menu_File"));
    window->setMenuBar(menubar);

    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);

    menubar->addAction(menu_File->menuAction());
    menu_File->addAction(actionAddFiles);
    menu_File->addAction(actionAddDirectory);
    menu_File->addSeparator();
    menu_File->addAction(actionSaveMap);
    menu_File->addAction(actionSaveAllMaps);
    menu_File->addAction(actionOpenVideoFile);
    menu_File->addSeparator();
    menu_File->addAction(actionCancelProcessing);
    menu_File->addSeparator();
    menu_File->addAction(actionRemoveSelected);
    menu_File->addAction(actionRemoveAll);
    menu_File->addSeparator();
    menu_File->addAction(actionQuit);

    retranslateUi(window);

    // Must stay last: it finds only children that already exist and are named.
    QMetaObject::connectSlotsByName(window);
}

// Sets the plain title, so a later call would drop the version that MainWindow's constructor
// appends after setupUi().
void MainWindowForm::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(translated("Stirgram"));
    actionAddFiles->setText(translated("Add &Files"));
    actionAddFiles->setShortcut(shortcut("Ctrl+O"));
    actionAddDirectory->setText(translated("Add &Directory"));
    actionAddDirectory->setShortcut(shortcut("Ctrl+Shift+O"));
    actionQuit->setText(translated("&Quit"));
    actionQuit->setShortcut(shortcut("Ctrl+Q"));
    actionRemoveSelected->setText(translated("&Remove Selected"));
    actionRemoveSelected->setShortcut(shortcut("Del"));
    actionRemoveAll->setText(translated("Remove &All"));
    actionRemoveAll->setShortcut(shortcut("Ctrl+Del"));
    actionCancelProcessing->setText(translated("&Cancel Processing"));
    actionCancelProcessing->setShortcut(shortcut("Esc"));
    actionSaveMap->setText(translated("&Save Map"));
    actionSaveMap->setShortcut(shortcut("Ctrl+S"));
    actionOpenVideoFile->setText(translated("Open &Video File"));
    actionOpenVideoFile->setShortcut(shortcut("Return"));
    actionSaveAllMaps->setText(translated("Save All &Maps"));
    actionSaveAllMaps->setShortcut(shortcut("Ctrl+Shift+S"));
    pushButtonSaveAllMap->setText(translated("&Save All Maps"));
    pushButtonAddFiles->setText(translated("&Add Files"));
    pushButtonCancel->setText(translated("&Cancel"));
    pushButtonAddDirectory->setText(translated("Add &Directory"));
    menu_File->setTitle(translated("&File"));
}

// The name keeps the entries of different windows apart. On restoring, a stored maximized state
// wins and the rectangle is not looked at; with nothing usable stored, the widget keeps the size
// it has, so its default size must be set before this call.
void persistGeometry(QWidget* widget, bool restore, const QString& name)
{
    const QString maximizedKey = QStringLiteral("geometry_%1").arg(name);
    const QString geometryKey = QStringLiteral("is_maximized_%1").arg(name);
    QSettings settings;
    if (restore) {
        if (settings.value(maximizedKey, false).toBool()) {
            widget->showMaximized();
            return;
        }
        const QRect geometry = settings.value(geometryKey, noStoredGeometry).toRect();
        if (geometry == noStoredGeometry)
            return;
        // A damaged rectangle, or one from a screen that is gone, must not
        // put the window beyond every screen or make it larger than one.
        const QRect fitted = fittedGeometry(geometry, screenAreas());
        // A null result leaves the window where it was.
        if (!fitted.isNull())
            widget->setGeometry(fitted);
    } else {
        settings.setValue(maximizedKey, widget->isMaximized());
        settings.setValue(geometryKey, widget->geometry());
    }
}
