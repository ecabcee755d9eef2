/*
 * Compares the form and the window's own behaviour with literal values: layout, texts, shortcuts,
 * menu order, icon, and the geometry carried from one window to the next. Apart from
 * fitStoredGeometry(), which calls a plain function, the tests build a MainWindow and reach its
 * widgets through windowForm() or by object name, so an intended change to the form has to be
 * repeated here. The geometry tests build on each other: first the fitting rule alone, then the
 * rule as the constructor applies it to stored settings, then a round trip through two windows.
 * init() clears the settings before each test and data row.
 */
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "app/version.h"

#include <QAction>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QtEndian>
#include <QtTest>

#include <memory>

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void windowProperties();
    void layoutAndParents();
    void listSettings();
    void texts_data();
    void texts();
    void menuOrder();
    void windowIcon();

    void fitStoredGeometry_data();
    void fitStoredGeometry();
    void restoreGeometry_data();
    void restoreGeometry();
    void storeGeometry_data();
    void storeGeometry();
    void minimumSize();
    void iconSizeFollowsWindow();
    void shortcutTriggersAction_data();
    void shortcutTriggersAction();
};

void TestMainWindowForm::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("stirgram");
    QCoreApplication::setApplicationName("stirgram");
}

void TestMainWindowForm::init()
{
    // A window stores its geometry when it is destroyed, so without this the next test or row
    // would start with the geometry of the last one instead of the default.
    QSettings().clear();
}

void TestMainWindowForm::windowProperties()
{
    MainWindow window;
    MainWindowForm* form = window.windowForm();
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // Holds only while no geometry is stored; a stored rectangle would replace the form's default
    // size.
    QCOMPARE(window.size(), QSize(800, 600));
    QCOMPARE(window.minimumSize(), QSize(400, 300));
    QCOMPARE(window.windowTitle(), QStringLiteral("Stirgram " STIRGRAM_VERSION));
    QCOMPARE(window.centralWidget(), form->centralwidget);
    QCOMPARE(window.menuBar(), form->menubar);
    QCOMPARE(window.statusBar(), form->statusbar);
    QVERIFY(!window.isMaximized());
}

// The central widget's grid holds one vertical layout, which stacks the row of buttons above the
// list. The tests go through the layouts by position, so a swapped or wrapped item fails even if
// it would look the same.
void TestMainWindowForm::layoutAndParents()
{
    MainWindow window;
    MainWindowForm* form = window.windowForm();
    QCOMPARE(form->centralwidget->layout(), form->gridLayout_2);
    QCOMPARE(form->gridLayout_2->itemAtPosition(0, 0)->layout(), form->verticalLayout);
    QCOMPARE(form->verticalLayout->count(), 2);
    QCOMPARE(form->verticalLayout->itemAt(0)->layout(), form->gridLayout);
    QCOMPARE(form->verticalLayout->itemAt(1)->widget(), form->mainList);

    // Left to right: Add Files, Add Directory, gap, Cancel, Save All Maps.
    QCOMPARE(form->gridLayout->itemAtPosition(0, 0)->widget(), form->pushButtonAddFiles);
    QCOMPARE(form->gridLayout->itemAtPosition(0, 1)->widget(), form->pushButtonAddDirectory);
    QCOMPARE(form->gridLayout->itemAtPosition(0, 2)->spacerItem(), form->buttonRowSpacer);
    QCOMPARE(form->gridLayout->itemAtPosition(0, 3)->widget(), form->pushButtonCancel);
    QCOMPARE(form->gridLayout->itemAtPosition(0, 4)->widget(), form->pushButtonSaveAllMap);
    QCOMPARE(form->buttonRowSpacer->sizeHint(), QSize(40, 20));
    // The expanding spacer takes up the spare width of the row, which keeps the two Add buttons at
    // the left and the other two at the right.
    QCOMPARE(form->buttonRowSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(form->buttonRowSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // The casts give the braced list a single element type; the compiler cannot deduce one from a
    // mix of button and list pointers.
    for (QWidget* child : {static_cast<QWidget*>(form->pushButtonAddFiles), static_cast<QWidget*>(form->pushButtonAddDirectory),
                           static_cast<QWidget*>(form->pushButtonCancel), static_cast<QWidget*>(form->pushButtonSaveAllMap),
                           static_cast<QWidget*>(form->mainList)})
        QCOMPARE(child->parentWidget(), form->centralwidget);
    QCOMPARE(form->menu_File->parent(), form->menubar);
    QCOMPARE(form->menubar->actions(), QList<QAction*>{form->menu_File->menuAction()});
    // Matches object names, so an action is covered here only if its name begins with "action".
    for (QAction* action : window.findChildren<QAction*>(QRegularExpression("^action")))
        QCOMPARE(action->parent(), &window);

    // Deleting the form leaves the widgets to the window.
    QCOMPARE(form->mainList->parent(), form->centralwidget);
}

void TestMainWindowForm::listSettings()
{
    MainWindow window;
    QListWidget* list = window.windowForm()->mainList;
    QCOMPARE(list->objectName(), QStringLiteral("mainList"));
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Equal to the default window size; iconSizeFollowsWindow() checks that it changes along with
    // the window.
    QCOMPARE(list->iconSize(), QSize(800, 600));
    QCOMPARE(list->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QCOMPARE(list->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    // Icon mode on its own means free movement, a flow from left to right, and wrapping. This
    // value and the next two differ from those defaults, so the form has to set them itself;
    // together they give a single column of entries that cannot be dragged around.
    QCOMPARE(list->movement(), QListView::Static);
    QCOMPARE(list->flow(), QListView::TopToBottom);
    QCOMPARE(list->isWrapping(), false);
    QCOMPARE(list->spacing(), 16);
    QCOMPARE(list->viewMode(), QListView::IconMode);
    QCOMPARE(list->uniformItemSizes(), true);
}

// An ampersand stands before the mnemonic letter. The shortcut column is compared for actions
// only, so it is empty for the buttons and the menu.
void TestMainWindowForm::texts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");

    QTest::newRow("Add Files action") << "actionAddFiles" << "Add &Files" << QKeySequence(Qt::CTRL | Qt::Key_O);
    QTest::newRow("Add Directory action") << "actionAddDirectory" << "Add &Directory"
                                          << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    QTest::newRow("Quit") << "actionQuit" << "&Quit" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("Remove Selected") << "actionRemoveSelected" << "&Remove Selected" << QKeySequence(Qt::Key_Delete);
    QTest::newRow("Remove All") << "actionRemoveAll" << "Remove &All" << QKeySequence(Qt::CTRL | Qt::Key_Delete);
    QTest::newRow("Cancel Processing") << "actionCancelProcessing" << "&Cancel Processing" << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Save Map") << "actionSaveMap" << "&Save Map" << QKeySequence(Qt::CTRL | Qt::Key_S);
    QTest::newRow("Open Video File") << "actionOpenVideoFile" << "Open &Video File" << QKeySequence(Qt::Key_Return);
    QTest::newRow("Save All Maps action") << "actionSaveAllMaps" << "Save All &Maps"
                                          << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    // The button has S as its mnemonic, while the menu action for the same command has M.
    QTest::newRow("Save All Maps button") << "pushButtonSaveAllMap" << "&Save All Maps" << QKeySequence();
    QTest::newRow("Add Files button") << "pushButtonAddFiles" << "&Add Files" << QKeySequence();
    QTest::newRow("Cancel button") << "pushButtonCancel" << "&Cancel" << QKeySequence();
    QTest::newRow("Add Directory button") << "pushButtonAddDirectory" << "Add &Directory" << QKeySequence();
    QTest::newRow("File menu") << "menu_File" << "&File" << QKeySequence();
}

void TestMainWindowForm::texts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);

    MainWindow window;
    // Searches the whole tree below the window, so the name in the data has to be the object name
    // set by the form, not just the name of the member.
    QObject* element = window.findChild<QObject*>(objectName);
    QVERIFY2(element, qPrintable(objectName));
    if (auto* action = qobject_cast<QAction*>(element)) {
        QCOMPARE(action->text(), text);
        QCOMPARE(action->shortcut(), shortcut);
        // For "Add &Files" the expected tip is "Add Files".
        QVERIFY(action->toolTip() == QString(action->text()).remove('&')); // Qt's default, no own tip
        QVERIFY(action->statusTip().isEmpty());
    } else if (auto* button = qobject_cast<QPushButton*>(element)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->toolTip().isEmpty());
    } else if (auto* menu = qobject_cast<QMenu*>(element)) {
        QCOMPARE(menu->title(), text);
    } else {
        // Without this, an element of another type would pass with nothing compared.
        QFAIL("unexpected element type");
    }
}

// The menu is compared entry by entry, separators included, so moving a command into another group
// fails even if the order of the commands stays the same.
void TestMainWindowForm::menuOrder()
{
    MainWindow window;
    MainWindowForm* form = window.windowForm();
    const QList<QAction*> entries = form->menu_File->actions();
    // nullptr stands for a separator.
    const QList<QAction*> expected = {
        form->actionAddFiles,        form->actionAddDirectory, nullptr,
        form->actionSaveMap,         form->actionSaveAllMaps,  form->actionOpenVideoFile, nullptr,
        form->actionCancelProcessing, nullptr,
        form->actionRemoveSelected,  form->actionRemoveAll,    nullptr,
        form->actionQuit,
    };
    // The sizes are compared first, since the loop uses one index for both lists.
    QCOMPARE(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        if (expected.at(i))
            QCOMPARE(entries.at(i), expected.at(i));
        else
            QVERIFY2(entries.at(i)->isSeparator(), qPrintable(QString("entry %1").arg(i)));
    }
}

// Checks the icon twice: as the window offers it, and as the resource file it comes from. The
// second check catches a size or colour depth that Qt would make up for by scaling or converting.
void TestMainWindowForm::windowIcon()
{
    MainWindow window;
    const QList<QSize> available = window.windowIcon().availableSizes();
    for (int side : {16, 32, 48, 64, 128})
        QVERIFY2(available.contains(QSize(side, side)), qPrintable(QString::number(side)));

    // The compiled-in file itself: five square images, 32 bits per pixel.
    QFile file(":/icons/stirgram.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A header of 6 bytes and five directory entries of 16 bytes make 86 bytes, so the reads below
    // stay within the data.
    QVERIFY(bytes.size() > 6 + 5 * 16);
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    QCOMPARE(qFromLittleEndian<quint16>(data + 2), quint16(1)); // an icon, not a cursor
    // The number of images, which is also the number of directory entries that the loop goes
    // through.
    QCOMPARE(qFromLittleEndian<quint16>(data + 4), quint16(5));
    QList<int> sides;
    for (int i = 0; i < 5; ++i) {
        // Entry i starts at byte 6 + 16 * i, so entry 2 starts at byte 38. Its first two bytes are
        // the width and the height; the bits per pixel are at offset 6. The fields are
        // little-endian on every platform, hence the explicit conversion.
        const uchar* entry = data + 6 + 16 * i;
        QCOMPARE(int(entry[0]), int(entry[1]));
        sides << entry[0];
        QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
    }
    QCOMPARE(sides, (QList<int>{128, 64, 48, 32, 16}));

    // Decoding the file as well shows that the images themselves can be read, not just that the
    // directory describes them properly.
    QImageReader reader(":/icons/stirgram.ico");
    QCOMPARE(reader.imageCount(), 5);
    QImage image = reader.read();
    QVERIFY(!image.isNull());
    QVERIFY(image.hasAlphaChannel());
}

// The expected values follow one rule. The size is first cut down to the available area of the
// chosen screen, then the rectangle is moved just far enough to lie within that area. The screen
// is the one that shows most of the rectangle, or the first in the list if none shows any of it.
void TestMainWindowForm::fitStoredGeometry_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QVector<QRect>>("screens"); // available areas, the primary first
    QTest::addColumn<QRect>("fitted");           // null: keep the default size

    // The area starts at y = 27 rather than 0, so a fit that ignored the origin of the area would
    // be noticed.
    const QVector<QRect> one = {QRect(0, 27, 1920, 1053)};
    const QVector<QRect> two = {QRect(0, 27, 1920, 1053), QRect(1920, 0, 1280, 1024)};
    QTest::newRow("normal") << QRect(120, 90, 1000, 700) << one << QRect(120, 90, 1000, 700);
    QTest::newRow("exactly the area") << QRect(0, 27, 1920, 1053) << one << QRect(0, 27, 1920, 1053);
    QTest::newRow("huge") << QRect(0, 0, 40000, 40000) << one << QRect(0, 27, 1920, 1053);
    // The rightmost place for a width of 1000 is 0 + 1920 - 1000 = 920, and the lowest for a
    // height of 700 is 27 + 1053 - 700 = 380.
    QTest::newRow("off-screen") << QRect(5000, 5000, 1000, 700) << one << QRect(920, 380, 1000, 700);
    QTest::newRow("negative") << QRect(-3000, -3000, 1000, 700) << one << QRect(0, 27, 1000, 700);
    // Each axis is treated separately: x goes back from 1500 to 920, and y comes down from -100 to
    // 27.
    QTest::newRow("partly on screen") << QRect(1500, -100, 1000, 700) << one << QRect(920, 27, 1000, 700);
    QTest::newRow("huge and far away") << QRect(-50000, 70000, 40000, 40000) << one << QRect(0, 27, 1920, 1053);
    // From corner to corner this is 4294967294 pixels wide, more than an int can hold, so a fit
    // that relied on width() and height() would work with wrong numbers.
    QTest::newRow("extreme corners") << QRect(QPoint(-2147483647, -2147483647), QPoint(2147483646, 2147483646))
                                     << one << QRect(0, 27, 1920, 1053);
    // Without a positive size, or without a screen, there is nothing to fit, and the null result
    // tells the caller to keep the default.
    QTest::newRow("empty") << QRect(100, 100, 0, 0) << one << QRect();
    QTest::newRow("negative size") << QRect(100, 100, -400, 300) << one << QRect();
    QTest::newRow("no screen") << QRect(120, 90, 1000, 700) << QVector<QRect>() << QRect();
    QTest::newRow("on the second screen") << QRect(2000, 100, 1000, 700) << two << QRect(2000, 100, 1000, 700);
    // The first screen shows 120 columns, x from 1800 to 1919, and the second the other 880. The
    // second one wins, and x moves to its left edge.
    QTest::newRow("mostly on the second screen") << QRect(1800, 100, 1000, 700) << two
                                                 << QRect(1920, 100, 1000, 700);
    QTest::newRow("off both: the primary one") << QRect(9000, 100, 1000, 700) << two
                                               << QRect(920, 100, 1000, 700);
}

void TestMainWindowForm::fitStoredGeometry()
{
    QFETCH(QRect, stored);
    QFETCH(QVector<QRect>, screens);
    QFETCH(QRect, fitted);

    QCOMPARE(fittedGeometry(stored, screens), fitted);
}

// An invalid variant means that the key is not stored at all. The expected rectangles are worked
// out from the actual screen where they depend on it.
void TestMainWindowForm::restoreGeometry_data()
{
    QTest::addColumn<QVariant>("storedMaximized");
    QTest::addColumn<QVariant>("storedRectangle");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QRect>("geometry"); // null: as the form made it, 800 x 600

    // The offscreen platform has one screen at 0, 0: 800 x 600 in Qt 5,
    // 800 x 800 in Qt 6.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false << QRect();
    QTest::newRow("ended maximised, rectangle ignored")
        << QVariant(true) << QVariant(QRect(120, 90, 1000, 700)) << true << QRect();
    // Fits even an 800 x 600 screen: 120 + 500 = 620 and 90 + 400 = 490, so it has to come back
    // unchanged.
    QTest::newRow("ended at 500 x 400") << QVariant(false) << QVariant(QRect(120, 90, 500, 400)) << false
                                        << QRect(120, 90, 500, 400);
    QTest::newRow("ended larger than the screen")
        << QVariant(false) << QVariant(QRect(120, 90, screen.width() + 200, screen.height() + 100)) << false
        << screen;
    QTest::newRow("damaged: 40000 x 40000") << QVariant(false) << QVariant(QRect(0, 0, 40000, 40000)) << false
                                            << screen;
    // The size is kept and only the position is corrected, here to the top left corner.
    QTest::newRow("on a screen that is gone") << QVariant(false) << QVariant(QRect(-3000, -3000, 500, 400))
                                              << false << QRect(screen.topLeft(), QSize(500, 400));
    // A string does not convert to a QRect, so the result is a null rectangle and the form's size
    // stays.
    QTest::newRow("not a rectangle") << QVariant(false) << QVariant(QStringLiteral("garbage")) << false << QRect();
    // This exact rectangle counts as "nothing stored". It has a positive size, so without that
    // special case it would be fitted to the screen like the 40000 x 40000 one.
    QTest::newRow("stored rectangle equals the default")
        << QVariant(false) << QVariant(QRect(-9999, -9999, 9999, 9999)) << false << QRect();
}

void TestMainWindowForm::restoreGeometry()
{
    QFETCH(QVariant, storedMaximized);
    QFETCH(QVariant, storedRectangle);
    QFETCH(bool, maximized);
    QFETCH(QRect, geometry);

    {
        // The block ends the settings object before the window is made, so that the values are in
        // place when the constructor reads them.
        QSettings settings;
        if (storedMaximized.isValid())
            settings.setValue("geometry_main_window", storedMaximized);
        if (storedRectangle.isValid())
            settings.setValue("is_maximized_main_window", storedRectangle);
    }
    MainWindow window;
    // Maximised already during construction, before anyone shows the window.
    QCOMPARE(window.isMaximized(), maximized);
    // The size of a maximised window is up to the platform, so only the state is compared in that
    // case.
    if (!maximized) {
        if (geometry.isNull())
            QCOMPARE(window.size(), QSize(800, 600));
        else
            QCOMPARE(window.geometry(), geometry);
    }
}

void TestMainWindowForm::storeGeometry_data()
{
    QTest::addColumn<bool>("maximize");

    QTest::newRow("normal window") << false;
    QTest::newRow("maximised window") << true;
}

void TestMainWindowForm::storeGeometry()
{
    QFETCH(bool, maximize);

    // Also ends within an 800 x 600 screen, at 130 + 600 = 730 and 100 + 450 = 550, and is above
    // the minimum size of 400 x 300; otherwise the window would not come back in the same place.
    const QRect placed(130, 100, 600, 450); // within the offscreen screen
    QRect atEnd;
    {
        // The end of this block destroys the window, which is when it writes its geometry. The
        // settings are therefore read only after the block.
        MainWindow window;
        window.setGeometry(placed);
        if (maximize)
            window.showMaximized();
        // Taken as the last step, since this is the rectangle the window has when it goes. It is
        // the expected value for the maximised row too, where it differs from the one set above.
        atEnd = window.geometry();
    }
    QSettings settings;
    // The flag under "geometry_", the rectangle under "is_maximized_".
    const QVariant flag = settings.value("geometry_main_window");
    const QVariant rectangle = settings.value("is_maximized_main_window");
    QCOMPARE(flag.toBool(), maximize);
    QCOMPARE(rectangle.toRect(), atEnd);
    if (!maximize)
        QCOMPARE(atEnd, placed);

    // And the next window comes back the same way.
    MainWindow next;
    QCOMPARE(next.isMaximized(), maximize);
    if (!maximize)
        QCOMPARE(next.geometry(), placed);
}

void TestMainWindowForm::minimumSize()
{
    MainWindow window;
    // Both sides are below the minimum, and each is raised to its own limit.
    window.resize(100, 50);
    QCOMPARE(window.size(), QSize(400, 300));
}

void TestMainWindowForm::iconSizeFollowsWindow()
{
    MainWindow window;
    QListWidget* list = window.windowForm()->mainList;
    // The whole window's size, not the list's.
    QResizeEvent event(QSize(1200, 900), QSize(800, 600));
    // The event is sent by hand, so the window itself keeps its size. The new icon size can
    // therefore only come from the event.
    QApplication::sendEvent(&window, &event);
    QCOMPARE(list->iconSize(), QSize(1200, 900));

    // Now a real resize. Qt holds back the resize event of a hidden window until the window is
    // shown, so the comparison has to come after that.
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(list->iconSize(), window.size());
}

// The keys are written out here instead of being taken from the action, so that a wrong shortcut
// in the form does not go unnoticed.
void TestMainWindowForm::shortcutTriggersAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");

    QTest::newRow("Ctrl+O adds files") << "actionAddFiles" << QKeySequence("Ctrl+O");
    QTest::newRow("Ctrl+Shift+O adds a directory") << "actionAddDirectory" << QKeySequence("Ctrl+Shift+O");
    QTest::newRow("Ctrl+Q quits") << "actionQuit" << QKeySequence("Ctrl+Q");
    QTest::newRow("Del removes the selected") << "actionRemoveSelected" << QKeySequence("Del");
    QTest::newRow("Ctrl+Del removes all") << "actionRemoveAll" << QKeySequence("Ctrl+Del");
    QTest::newRow("Esc cancels") << "actionCancelProcessing" << QKeySequence("Esc");
    QTest::newRow("Ctrl+S saves the map") << "actionSaveMap" << QKeySequence("Ctrl+S");
    QTest::newRow("Return opens the video") << "actionOpenVideoFile" << QKeySequence("Return");
    QTest::newRow("Ctrl+Shift+S saves all maps") << "actionSaveAllMaps" << QKeySequence("Ctrl+Shift+S");
}

void TestMainWindowForm::shortcutTriggersAction()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);

    MainWindow window;
    window.show();
    // Shortcuts work in the active window only, so it is not enough to wait until the window is
    // visible.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Keys pressed in the list, where the user's focus is.
    window.windowForm()->mainList->setFocus();
    auto* target = window.findChild<QAction*>(action);
    QVERIFY(target);
    // Only the key handling is under test: the command itself (a dialog, or
    // quitting) is kept out of it.
    QObject::disconnect(target, nullptr, &window, nullptr);
    // With an empty list, commands such as Save Map are disabled, and a disabled action ignores
    // its shortcut. Enabling comes after the disconnect, when the command can no longer run.
    target->setEnabled(true);
    QSignalSpy triggered(target, &QAction::triggered);
    QTest::keySequence(window.windowForm()->mainList, keys);
    // Exactly one: the list might have kept a key such as Delete or Return for itself, and a key
    // shared by two actions would be ambiguous and trigger neither.
    QCOMPARE(triggered.count(), 1);
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
